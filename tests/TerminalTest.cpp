// The program at a terminal: the vault passwords are not shown while they
// are typed, every other answer is, the screen keeps its layout, and the
// terminal is left as it was found on every way out of a password prompt.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <sstream>
#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "TerminalJob.h"
#include "VaultText.h"

namespace {

const char kUser[] = "tester";
const char kVaultFile[] = "tester.dat";
const char kNewPassword[] = "new secret";

// `text` as the terminal shows it: output processing (ONLCR) and the echo
// of Enter make each line end a carriage return and a newline.
std::string onScreen(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// A terminal's settings, for exact comparison and failure messages.
std::string describe(const struct termios& settings) {
  std::ostringstream text;
  text << std::oct << "iflag 0" << settings.c_iflag << ", oflag 0" << settings.c_oflag
       << ", cflag 0" << settings.c_cflag << ", lflag 0" << settings.c_lflag
       << (settings.c_lflag & ECHO ? " (ECHO" : " (no ECHO")
       << (settings.c_lflag & ECHONL ? ", ECHONL)" : ", no ECHONL)") << ", speeds 0"
       << cfgetispeed(&settings) << " 0" << cfgetospeed(&settings) << ", cc" << std::dec;
  for (int i = 0; i < NCCS; ++i) text << ' ' << static_cast<unsigned>(settings.c_cc[i]);
  return text.str();
}

// `found` as at a password prompt: typed characters not echoed, Enter still
// echoed, nothing else changed.
struct termios hidden(struct termios found) {
  found.c_lflag &= ~ECHO;
  found.c_lflag |= ECHONL;
  return found;
}

// A raw wait status in words.
std::string describeState(int raw) {
  if (WIFEXITED(raw)) return "exit status " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) return "ended by signal " + std::to_string(WTERMSIG(raw));
  if (WIFSTOPPED(raw)) return "stopped by signal " + std::to_string(WSTOPSIG(raw));
  if (WIFCONTINUED(raw)) return "continued";
  return "raw status " + std::to_string(raw);
}

// How a run ends, as waitForProcess gives it (minus a signal's number), in
// the words of describeState.
std::string endState(int status) {
  return status >= 0 ? "exit status " + std::to_string(status)
                     : "ended by signal " + std::to_string(-status);
}

// One question of a dialogue and its answer.
struct Exchange {
  std::string shown;  // what the program writes after the previous answer,
                      // up to and with the prompt, "\n" for a line end
  std::string typed;  // the answer, typed before Enter
  bool hidden;        // a vault password: not shown while typed
};

// A whole run at the terminal, from the vault file before it to the file
// that its save leaves.
struct Dialogue {
  const char* name;
  std::string fileBefore;  // "" for none
  std::vector<Exchange> exchanges;
  std::string end;       // shown after the last answer, the save's message
  std::string password;  // the saved vault opens with it
  std::string document;  // and then holds this document
};

// An option's title line.
std::string selected(const std::string& title) {
  return console::info("Selected \"" + title + "\":");
}

// The login as kUser with kPassword, then the exchanges `rest`.
std::vector<Exchange> login(const std::vector<Exchange>& rest) {
  std::vector<Exchange> exchanges = {
      {console::banner() + console::prompt("Specify vault username and press Enter: "), kUser,
       false},
      {console::prompt("Specify vault password and press Enter: "), kPassword, true}};
  exchanges.insert(exchanges.end(), rest.begin(), rest.end());
  return exchanges;
}

// Logs in to a new vault, creates a record (whose password prompt echoes)
// and saves.
Dialogue newVault() {
  return {"login to a new vault",
          "",
          login({{console::newVault(kUser) + console::menu(), "2", false},
                 {selected("Create a Password Record") +
                      console::prompt("Specify a name and press Enter: "),
                  "site", false},
                 {console::info("The name was set to \"site\".") +
                      console::prompt("Specify a username and press Enter: "),
                  "u", false},
                 {console::info("The username was set to \"u\".") +
                      console::prompt("Specify a password and press Enter: "),
                  "record pw", false},
                 {console::info("The password was set to \"record pw\".") +
                      console::prompt("Specify a description and press Enter: "),
                  "d", false},
                 {console::info("The description was set to \"d\".") +
                      console::info("Record successfully created.") + console::menu(),
                  "6", false}}),
          console::saved(kVaultFile),
          kPassword,
          document({element("site", "u", "record pw", "d")})};
}

// The exchanges of changeVaultPassword() at its three password prompts.
const size_t kLoginPassword = 1, kCurrentPassword = 3, kNewVaultPassword = 5;

// Logs in to an existing vault, changes its password (an empty new one
// refused first) and saves.
Dialogue changeVaultPassword() {
  const std::string record = element("site", "u", "p", "d");
  return {"change of the vault password",
          encryptByOpenssl(document({record}), kDigest),
          login({{console::loaded(kVaultFile) + console::menu(), "5", false},
                 {selected("Change the Vault Password") +
                      console::prompt("Specify current vault password and press Enter: "),
                  kPassword, true},
                 {console::prompt("Specify new vault password and press Enter: "), "", true},
                 {console::error("Password cannot be blank.") +
                      console::prompt("Specify new vault password and press Enter: "),
                  kNewPassword, true},
                 {console::info("The vault password for user \"tester\" was changed "
                                "successfully.") +
                      console::menu(),
                  "6", false}}),
          console::saved(kVaultFile),
          kNewPassword,
          document({record}, md5ByOpenssl(kNewPassword))};
}

// A run of a dialogue at a terminal, driven exchange by exchange, which
// checks the whole screen and the terminal's settings at each step.
class TerminalRun {
 public:
  TerminalRun(const Dialogue& dialogue, const std::string& directory)
      : dialogue_(dialogue), job_(TESSIVAR_BINARY, directory), found_(job_.settings()) {}

  TerminalJob& job() { return job_; }
  const struct termios& found() const { return found_; }

  // Waits for exchange `i` to be shown, and checks that the whole screen is
  // as expected and the terminal echoes typed characters exactly where the
  // answer is not a vault password.
  void reach(size_t i) {
    const Exchange& exchange = dialogue_.exchanges.at(i);
    expected_ += exchange.shown;
    ASSERT_NO_FATAL_FAILURE(expectScreen(at(i)));
    ASSERT_EQ(describe(exchange.hidden ? hidden(found_) : found_), describe(job_.settings()))
        << at(i) << ": the terminal's settings at the prompt";
  }

  // Types the answer of exchange `i` and Enter.
  void answer(size_t i) {
    const Exchange& exchange = dialogue_.exchanges.at(i);
    job_.type(exchange.typed + "\r");
    expected_ += (exchange.hidden ? "" : exchange.typed) + "\n";
  }

  // Reaches and answers exchanges `from` up to, not with, `to`.
  void play(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_NO_FATAL_FAILURE(reach(i));
      answer(i);
    }
  }

  // Plays exchanges `from` to the last, then checks the end of the run: the
  // save's message, exit status 0, the terminal as found, nothing more on
  // the screen, and the vault file in `directory` as the dialogue leaves it,
  // read by openssl.
  void finish(size_t from, const std::string& directory) {
    ASSERT_NO_FATAL_FAILURE(play(from, dialogue_.exchanges.size()));
    expected_ += dialogue_.end;
    ASSERT_NO_FATAL_FAILURE(expectScreen(at(dialogue_.exchanges.size())));
    int state = 0;
    ASSERT_TRUE(job_.nextState(state)) << dialogue_.name << ": the program did not end";
    EXPECT_EQ("exit status 0", describeState(state)) << dialogue_.name;
    EXPECT_EQ(describe(found_), describe(job_.settings()))
        << dialogue_.name << ": the terminal's settings after the run";
    job_.readScreen();
    EXPECT_EQ(onScreen(expected_), job_.screen()) << dialogue_.name << ": the screen at the end";
    for (const Exchange& exchange : dialogue_.exchanges) {
      if (exchange.hidden && !exchange.typed.empty()) {
        EXPECT_EQ(std::string::npos, job_.screen().find(exchange.typed))
            << dialogue_.name << ": the screen shows the password " << exchange.typed;
      }
    }
    std::string document;
    EXPECT_TRUE(decryptByOpenssl(readFile(directory + "/" + kVaultFile),
                                 md5ByOpenssl(dialogue_.password), document))
        << dialogue_.name << ": the saved vault does not open with " << dialogue_.password;
    EXPECT_EQ(dialogue_.document, document) << dialogue_.name;
  }

  // Names exchange `i` (or the end) of the dialogue in failure messages.
  std::string at(size_t i) const {
    return std::string(dialogue_.name) + ", " +
           (i < dialogue_.exchanges.size() ? "exchange " + std::to_string(i) + " (answer \"" +
                                                 dialogue_.exchanges[i].typed + "\")"
                                           : std::string("the end"));
  }

 private:
  // Waits until the terminal has shown as much as expected and checks that
  // it has shown exactly that; `where` names the point of the dialogue.
  void expectScreen(const std::string& where) {
    const std::string want = onScreen(expected_);
    job_.waitForScreen(want.size());
    ASSERT_EQ(want, job_.screen()) << where << ": the screen";
  }

  const Dialogue& dialogue_;
  TerminalJob job_;
  const struct termios found_;  // the terminal's settings before the run
  std::string expected_;        // what the terminal should have shown so far,
                                // without the terminal's line ends
};

// Writes the vault file that the dialogue starts from, if any, into `dir`.
void prepare(const TempDir& dir, const Dialogue& dialogue) {
  if (!dialogue.fileBefore.empty()) writeFile(dir.file(kVaultFile), dialogue.fileBefore);
}

// A vault password typed at a terminal is not shown; the screen is as with
// echo on, less the password's characters: the prompt, the line end of
// Enter, the next message. Every other answer, the username and a record's
// password included, is shown. The vault saved opens with the passwords
// typed, as openssl reads it.
TEST(TerminalTest, VaultPasswordsAreNotShown) {
  const std::string why = TerminalJob::unavailable();
  if (!why.empty()) GTEST_SKIP() << "no pseudo-terminal: " << why;
  for (const Dialogue& dialogue : {newVault(), changeVaultPassword()}) {
    TempDir dir;
    prepare(dir, dialogue);
    TerminalRun run(dialogue, dir.path());
    run.finish(0, dir.path());
    EXPECT_NE(std::string::npos, run.job().screen().find(std::string(kUser) + "\r\n"))
        << dialogue.name << ": the username is not shown";
  }
}

// What happens at a vault password prompt.
enum After {
  kGoesOn,           // the run goes on to its end
  kStopsThenGoesOn,  // the program stops, is continued, and the run goes on
  kEnds,             // the run ends there
};

// A way out of a vault password prompt, and where it leads.
struct WayOut {
  const char* name;
  int key;     // index in c_cc of the character typed at the prompt, or -1
  int signal;  // the signal sent to the program there, or 0
  After after;
  int status;  // for kEnds, as waitForProcess: exit status or minus a signal
};

const WayOut kWaysOut[] = {
    {"the answer typed", -1, 0, kGoesOn, 0},
    {"Ctrl-D (end of input)", VEOF, 0, kEnds, 1},
    {"Ctrl-C", VINTR, 0, kEnds, -SIGINT},
    {"Ctrl-\\", VQUIT, 0, kEnds, -SIGQUIT},
    {"SIGTERM", -1, SIGTERM, kEnds, -SIGTERM},
    {"SIGHUP", -1, SIGHUP, kEnds, -SIGHUP},
    {"Ctrl-Z, then SIGCONT", VSUSP, 0, kStopsThenGoesOn, 0},
};

// Leaves the vault password prompt of exchange `at` of changeVaultPassword()
// by `way`, and checks what follows.
void leave(const WayOut& way, size_t at) {
  const Dialogue dialogue = changeVaultPassword();
  TempDir dir;
  prepare(dir, dialogue);
  TerminalRun run(dialogue, dir.path());
  TerminalJob& job = run.job();
  ASSERT_NO_FATAL_FAILURE(run.play(0, at));
  ASSERT_NO_FATAL_FAILURE(run.reach(at));
  const std::string where = run.at(at) + ", " + way.name;
  if (way.key >= 0) job.type(std::string(1, static_cast<char>(run.found().c_cc[way.key])));
  if (way.signal != 0) {
    ASSERT_EQ(0, kill(job.pid(), way.signal)) << where;
  }
  int state = 0;
  switch (way.after) {
    case kGoesOn:
      run.answer(at);
      break;
    case kStopsThenGoesOn:
      ASSERT_TRUE(job.nextState(state)) << where << ": the program did not stop";
      ASSERT_EQ("stopped by signal " + std::to_string(SIGTSTP), describeState(state)) << where;
      EXPECT_EQ(describe(run.found()), describe(job.settings()))
          << where << ": the terminal's settings while stopped";
      ASSERT_EQ(0, kill(job.pid(), SIGCONT)) << where;
      ASSERT_TRUE(job.nextState(state)) << where << ": the program did not continue";
      ASSERT_EQ("continued", describeState(state)) << where;
      // The password is typed only once echo is off again.
      if (!job.waitForSettings([&](const struct termios& now) {
            return describe(now) == describe(hidden(run.found()));
          })) {
        const bool changed = job.stateReported() && job.nextState(state);
        FAIL() << where << ": echo is not off again after SIGCONT: " << describe(job.settings())
               << (changed ? "; then the program's state: " + describeState(state) : "");
      }
      run.answer(at);
      break;
    case kEnds:
      ASSERT_TRUE(job.nextState(state)) << where << ": the program did not end";
      EXPECT_EQ(endState(way.status), describeState(state)) << where;
      EXPECT_EQ(describe(run.found()), describe(job.settings()))
          << where << ": the terminal's settings after the end";
      EXPECT_TRUE(readFile(dir.file(kVaultFile)) == dialogue.fileBefore)
          << where << ": the vault file changed";
      return;
  }
  run.finish(at + 1, dir.path());
}

// The terminal is left as it was found on every way out of each vault
// password prompt: the answer (echo on again at the next prompt), the end
// of input, the signals that end the program (it still ends by the
// signal), and a stop (echo on while stopped, off again once continued,
// and the password typed then still opens the vault).
TEST(TerminalTest, TerminalIsRestoredOnEveryWayOut) {
  const std::string why = TerminalJob::unavailable();
  if (!why.empty()) GTEST_SKIP() << "no pseudo-terminal: " << why;
  for (size_t at : {kLoginPassword, kCurrentPassword, kNewVaultPassword}) {
    for (const WayOut& way : kWaysOut) {
      SCOPED_TRACE(way.name);
      leave(way, at);
    }
  }
}

}  // namespace
