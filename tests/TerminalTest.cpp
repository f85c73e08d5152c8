// The program at a terminal: the vault passwords are not shown while they
// are typed, every other answer is, the screen keeps its layout, a password
// prompt is shown again after a stop, and the terminal is left as it was
// found on every way out of a password prompt, a shell's job control and
// every signal that ends the program included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "ReadHold.h"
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
// echoed if it was, nothing else changed.
struct termios hidden(struct termios found) {
  if (found.c_lflag & ECHO) {
    found.c_lflag &= ~ECHO;
    found.c_lflag |= ECHONL;
  }
  return found;
}

// What the terminal shows of `typed` and Enter under `settings`.
std::string echoed(const std::string& typed, const struct termios& settings) {
  std::string echo = settings.c_lflag & ECHO ? typed : "";
  if (settings.c_lflag & (ECHO | ECHONL)) echo += "\n";
  return echo;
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

// Waits for the next change of the program's state other than a
// continuation, which a stop that follows at once may hide, and gives it in
// the words of describeState.
std::string nextSettledState(TerminalJob& job) {
  int state = 0;
  do {
    if (!job.nextState(state)) return "no change of state within the timeout";
  } while (WIFCONTINUED(state));
  return describeState(state);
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

// The exchanges of changeVaultPassword() at its three password prompts, and
// at the menu after the login.
const size_t kLoginPassword = 1, kMenu = 2, kCurrentPassword = 3, kNewVaultPassword = 5;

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
// checks the whole screen (and output file, if the program writes to one)
// and the terminal's settings at each step.
class TerminalRun {
 public:
  TerminalRun(const Dialogue& dialogue, const std::string& directory,
              const JobStart& start = JobStart())
      : dialogue_(dialogue),
        job_(TESSIVAR_BINARY, directory, start),
        toFile_(!start.output.empty()),
        found_(job_.settings()) {}

  TerminalJob& job() { return job_; }
  const struct termios& found() const { return found_; }

  // The terminal's settings at the prompt of exchange `i`.
  struct termios atPrompt(size_t i) const {
    return dialogue_.exchanges.at(i).hidden ? hidden(found_) : found_;
  }

  // Waits for exchange `i` to be shown, and checks that all shown is as
  // expected and the terminal echoes typed characters exactly where the
  // answer is not a vault password.
  void reach(size_t i) {
    expect(i);
    ASSERT_NO_FATAL_FAILURE(expectShown(at(i)));
    ASSERT_EQ(describe(atPrompt(i)), describe(job_.settings()))
        << at(i) << ": the terminal's settings at the prompt";
  }

  // Types the answer of exchange `i` and Enter.
  void answer(size_t i) {
    const std::string& typed = dialogue_.exchanges.at(i).typed;
    job_.type(typed + "\r");
    screen_ += echoed(typed, atPrompt(i));
  }

  // Types the terminal's character c_cc[key] at the prompt of exchange
  // `i`; a signal character shows as "^" and a letter if echo is on.
  void typeKey(size_t i, int key) { typeAt(i, false, key); }

  // Types the answer of exchange `i`, Enter and the terminal's character
  // c_cc[key] in one write, at its prompt; then waits until the terminal
  // has shown their echo.
  void typeAhead(size_t i, int key) {
    typeAt(i, true, key);
    ASSERT_NO_FATAL_FAILURE(expectShown(at(i) + ", typed ahead"));
  }

  // After a stop at the prompt of exchange `i`, once the program is in the
  // foreground again: waits until a vault password's prompt is shown again,
  // and checks all shown.
  void shownAgain(size_t i) {
    const std::string& shown = dialogue_.exchanges.at(i).shown;
    if (dialogue_.exchanges[i].hidden) this->shown() += shown.substr(shown.rfind('\n'));
    ASSERT_NO_FATAL_FAILURE(expectShown(at(i) + ", after fg"));
  }

  // Adds what exchange `i` shows to what is expected, once the answer before
  // it has been read.
  void expect(size_t i) { shown() += dialogue_.exchanges.at(i).shown; }

  // Reaches and answers exchanges `from` up to, not with, `to`.
  void play(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_NO_FATAL_FAILURE(reach(i));
      answer(i);
    }
  }

  // Plays exchanges `from` to the last, then checks the end of the run: the
  // save's message, exit status 0, the terminal as found, nothing more
  // shown, no vault password on the screen, and the vault file in
  // `directory` as the dialogue leaves it, read by openssl.
  void finish(size_t from, const std::string& directory) {
    ASSERT_NO_FATAL_FAILURE(play(from, dialogue_.exchanges.size()));
    shown() += dialogue_.end;
    ASSERT_NO_FATAL_FAILURE(expectShown(at(dialogue_.exchanges.size())));
    EXPECT_EQ("exit status 0", nextSettledState(job_)) << dialogue_.name;
    EXPECT_EQ(describe(found_), describe(job_.settings()))
        << dialogue_.name << ": the terminal's settings after the run";
    job_.readScreen();
    EXPECT_EQ(onScreen(screen_), job_.screen()) << dialogue_.name << ": the screen at the end";
    if (toFile_) {
      EXPECT_EQ(output_, job_.output()) << dialogue_.name << ": the output at the end";
    }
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
  // Where the program's output goes: the screen or the output file.
  std::string& shown() { return toFile_ ? output_ : screen_; }

  // Types at the prompt of exchange `i`, in one write, its answer and Enter
  // if `withAnswer`, then the terminal's character c_cc[key], and expects
  // their echo: a signal character shows as "^" and a letter if echo is on.
  void typeAt(size_t i, bool withAnswer, int key) {
    const std::string& answer = dialogue_.exchanges.at(i).typed;
    const char typed = static_cast<char>(found_.c_cc[key]);
    job_.type((withAnswer ? answer + "\r" : std::string()) + typed);
    if (withAnswer) screen_ += echoed(answer, atPrompt(i));
    const tcflag_t lflag = atPrompt(i).c_lflag;
    const bool signals = key == VINTR || key == VQUIT || key == VSUSP;
    if (signals && (lflag & ECHO) && (lflag & ECHOCTL)) screen_ += {'^', char(typed ^ 0100)};
  }

  // Waits until the terminal and the output file have shown as much as
  // expected and checks that they have shown exactly that; `where` names
  // the point of the dialogue.
  void expectShown(const std::string& where) {
    if (toFile_) {
      job_.waitForOutput(untilShownOrOther(output_));
      ASSERT_EQ(output_, job_.output()) << where << ": the output file";
    }
    const std::string want = onScreen(screen_);
    job_.waitForScreen(untilShownOrOther(want));
    int state = 0;
    ASSERT_EQ(want, job_.screen())
        << where << ": the screen"
        << (job_.stateReported() && job_.nextState(state)
                ? "; the program's state meanwhile: " + describeState(state)
                : "");
  }

  // True of a text once it holds `want` whole, or anything else than its
  // beginning.
  static std::function<bool(const std::string&)> untilShownOrOther(const std::string& want) {
    return [&want](const std::string& text) {
      return text.size() >= want.size() || want.compare(0, text.size(), text) != 0;
    };
  }

  const Dialogue& dialogue_;
  TerminalJob job_;
  const bool toFile_;           // whether the program's output goes to a file
  const struct termios found_;  // the terminal's settings before the run
  std::string screen_;          // what the terminal should have shown so far,
                                // without the terminal's line ends
  std::string output_;          // what the output file should hold so far
};

// Writes the vault file that the dialogue starts from, if any, into `dir`.
void prepare(const TempDir& dir, const Dialogue& dialogue) {
  if (!dialogue.fileBefore.empty()) writeFile(dir.file(kVaultFile), dialogue.fileBefore);
}

// A vault password typed at a terminal is not shown; the screen is as with
// echo on, less the password's characters: the prompt, the line end of
// Enter, the next message. Every other answer, the username and a record's
// password included, is shown. The vault saved opens with the passwords
// typed, as openssl reads it, and the terminal's settings are as found. So
// it is whatever the terminal echoed before (with echo off, nothing changes
// at all; with ECHONL on, it stays on), wherever standard output goes, and
// however the program is started: by a script that does not exec it, so
// that it does not lead its process group, or in a session of its own,
// where the terminal is not its controlling terminal.
TEST(TerminalTest, VaultPasswordsAreNotShown) {
  const std::string why = TerminalJob::unavailable();
  if (!why.empty()) GTEST_SKIP() << "no pseudo-terminal: " << why;
  TempDir scratch;
  const struct {
    const char* name;
    JobStart start;
  } starts[] = {
      {"as a shell starts a job", {}},
      {"with echo off",
       {{}, [](struct termios& settings) { settings.c_lflag &= ~ECHO; }, "", {}}},
      {"with ECHONL on",
       {{}, [](struct termios& settings) { settings.c_lflag |= ECHONL; }, "", {}}},
      {"with standard output to a file", {{}, nullptr, scratch.file("output"), {}}},
      {"run by a script that does not exec it",
       {{}, nullptr, "", {"/bin/sh", "-c", "\"$0\"; exit $?"}}},
      {"in a session of its own", {{}, nullptr, "", {"setsid", "-w"}}},
  };
  for (const auto& start : starts) {
    for (const Dialogue& dialogue : {newVault(), changeVaultPassword()}) {
      SCOPED_TRACE(start.name);
      TempDir dir;
      prepare(dir, dialogue);
      TerminalRun run(dialogue, dir.path(), start.start);
      run.finish(0, dir.path());
      if (run.found().c_lflag & ECHO) {
        EXPECT_NE(std::string::npos, run.job().screen().find(std::string(kUser) + "\r\n"))
            << dialogue.name << ": the username is not shown";
      }
    }
  }
}

// The username and the vault password typed ahead, before the program has
// shown a prompt, are both read: echo goes off without dropping what the
// terminal holds.
TEST(TerminalTest, LoginTypedAheadIsRead) {
  const std::string why = TerminalJob::unavailable();
  if (!why.empty()) GTEST_SKIP() << "no pseudo-terminal: " << why;
  TempDir dir;
  TerminalJob job(TESSIVAR_BINARY, dir.path());
  const struct termios found = job.settings();
  job.type(std::string(kUser) + "\r" + kPassword + "\r");
  const std::string menu = onScreen(console::newVault(kUser) + console::menu());
  ASSERT_TRUE(job.waitForScreen([&](const std::string& screen) {
    return screen.find(menu) != std::string::npos;
  })) << "the login did not end in the menu: "
      << job.screen();
  job.type("6\r");
  EXPECT_EQ("exit status 0", nextSettledState(job));
  EXPECT_EQ(describe(found), describe(job.settings())) << "the terminal's settings after the run";
  std::string document;
  EXPECT_TRUE(decryptByOpenssl(readFile(dir.file(kVaultFile)), kDigest, document))
      << "the saved vault does not open with " << kPassword;
}

// What a shell, or the user, does on a way out of a prompt.
enum Action {
  kType,        // types the terminal's character c_cc[value]
  kTypeAhead,   // at the prompt before, once the program waits in its read:
                // types that prompt's answer, Enter and the terminal's
                // character c_cc[value] in one write
  kSend,        // sends signal `value` to the program
  kStopped,     // the program stops by signal `value`, and the shell takes
                // the terminal back; the settings are then as the shell
                // left them, or after SIGSTOP as the program did
  kForeground,  // `fg`: the program goes on, with the terminal as it should
                // be at the prompt, and shows a vault password's prompt again
  kBackground,  // `bg`
  kLateForeground,  // `bg`, then `fg` while the program is on its way back
                    // to its read: held by ptrace at the entry of that read,
                    // it is given the terminal without SIGCONT, as bash's
                    // `fg` does for a job that it believes to be running; or,
                    // if it stops before that read, a plain `fg`
  kRaw,         // the shell's line editor sets the terminal raw: no ICANON,
                // ECHO or ICRNL
  kCooked,      // and back as it was found
};

struct Step {
  Action action;
  int value;
};

// What follows at the prompt.
enum After {
  kGoesOn,  // the answer is typed and the run goes on to its end
  kEnds,    // the run ends there
};

// A way out of a prompt, and where it leads.
struct WayOut {
  std::string name;
  std::vector<Step> steps;
  After after;
  int status = 0;   // for kEnds, as waitForProcess: exit status or minus a signal
  int ignored = 0;  // a signal ignored when the program starts, or 0
  tcflag_t localModes = 0;  // set in the terminal's local modes before the start
};

// Whether the steps of `way` start at the prompt before the one that they
// leave.
bool startsBefore(const WayOut& way) {
  return !way.steps.empty() && way.steps.front().action == kTypeAhead;
}

// Whether `way` needs to trace the program: to hold it before a read, or to
// see it wait in one.
bool traces(const WayOut& way) {
  return std::any_of(way.steps.begin(), way.steps.end(), [](const Step& step) {
    return step.action == kLateForeground || step.action == kTypeAhead;
  });
}

// Every signal whose default action ends the program, but the faults.
std::vector<int> endingSignals() {
  return {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2,  SIGVTALRM,
          SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP, SIGRTMIN, SIGRTMAX};
}

// The ways out of a prompt: the answer, the end of input, the terminal's
// signal characters, job control as a shell does it (Ctrl-Z, `fg`, `bg`,
// `kill %1`, `kill -STOP`), in every order against the program's own steps,
// a signal ignored from the start, and each ending signal.
std::vector<WayOut> waysOut() {
  const Step ctrlZ = {kType, VSUSP}, stoppedByCtrlZ = {kStopped, SIGTSTP}, fg = {kForeground, 0},
             bg = {kBackground, 0}, stop = {kSend, SIGSTOP}, stoppedByStop = {kStopped, SIGSTOP},
             raw = {kRaw, 0}, cooked = {kCooked, 0}, stoppedByRead = {kStopped, SIGTTIN};
  std::vector<WayOut> ways = {
      {"the answer typed", {}, kGoesOn},
      {"Ctrl-D (end of input)", {{kType, VEOF}}, kEnds, 1},
      {"Ctrl-C", {{kType, VINTR}}, kEnds, -SIGINT},
      {"Ctrl-\\", {{kType, VQUIT}}, kEnds, -SIGQUIT},
      {"Ctrl-Z, fg", {ctrlZ, stoppedByCtrlZ, fg}, kGoesOn},
      {"Ctrl-Z, fg, Ctrl-Z, fg", {ctrlZ, stoppedByCtrlZ, fg, ctrlZ, stoppedByCtrlZ, fg}, kGoesOn},
      {"Ctrl-Z, bg while the terminal is raw, cooked again, fg",
       {ctrlZ, stoppedByCtrlZ, raw, bg, stoppedByRead, cooked, fg},
       kGoesOn},
      {"Ctrl-Z, bg, fg before the program is back in its read",
       {ctrlZ, stoppedByCtrlZ, {kLateForeground, 0}},
       kGoesOn},
      {"kill -STOP, bg while the terminal is raw, cooked again, fg",
       {stop, stoppedByStop, raw, bg, stoppedByRead, cooked, fg},
       kGoesOn},
      {"kill -STOP, the shell's settings put back, fg",
       {stop, stoppedByStop, cooked, fg},
       kGoesOn},
      {"the answer before and Ctrl-Z in one write, with NOFLSH on, bg, fg",
       {{kTypeAhead, VSUSP}, stoppedByCtrlZ, bg, stoppedByRead, fg},
       kGoesOn,
       0,
       0,
       NOFLSH},
      {"SIGTTIN, fg", {{kSend, SIGTTIN}, {kStopped, SIGTTIN}, fg}, kGoesOn},
      {"SIGTTOU, fg", {{kSend, SIGTTOU}, {kStopped, SIGTTOU}, fg}, kGoesOn},
      {"Ctrl-Z, kill %1 (SIGTERM, SIGCONT)",
       {ctrlZ, stoppedByCtrlZ, {kSend, SIGTERM}, bg},
       kEnds,
       -SIGTERM},
      {"Ctrl-Z, kill -INT %1 (SIGINT, SIGCONT)",
       {ctrlZ, stoppedByCtrlZ, {kSend, SIGINT}, bg},
       kEnds,
       -SIGINT},
      {"Ctrl-Z, bg, kill %1",
       {ctrlZ, stoppedByCtrlZ, bg, stoppedByRead, {kSend, SIGTERM}, bg},
       kEnds,
       -SIGTERM},
      {"kill -STOP, bg while the terminal is raw, kill %1",
       {stop, stoppedByStop, raw, bg, stoppedByRead, {kSend, SIGTERM}, bg},
       kEnds,
       -SIGTERM},
      {"SIGINT, ignored from the start", {{kSend, SIGINT}}, kGoesOn, 0, SIGINT},
  };
  for (int signal : endingSignals()) {
    ways.push_back({"signal " + std::to_string(signal) + " (" + strsignal(signal) + ")",
                    {{kSend, signal}},
                    kEnds,
                    -signal});
  }
  return ways;
}

// Takes `step` at the prompt of exchange `at` of `run`; `shell` is the
// terminal's settings as the shell last set them.
void take(const Step& step, TerminalRun& run, size_t at, struct termios& shell,
          const std::string& where) {
  TerminalJob& job = run.job();
  struct termios raw = run.found();
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_iflag &= ~ICRNL;
  switch (step.action) {
    case kType:
      run.typeKey(at, step.value);
      break;
    case kTypeAhead:
      ASSERT_TRUE(ReadHold::awaitRead(job.pid())) << where << ": the program is not in its read";
      ASSERT_NO_FATAL_FAILURE(run.typeAhead(at - 1, step.value));
      // The program shows the next prompt from wherever it goes on.
      run.expect(at);
      break;
    case kSend:
      ASSERT_EQ(0, kill(job.pid(), step.value)) << where;
      break;
    case kStopped:
      ASSERT_EQ("stopped by signal " + std::to_string(step.value), nextSettledState(job)) << where;
      // SIGSTOP gives the program no say.
      if (step.value == SIGSTOP) shell = run.atPrompt(at);
      ASSERT_EQ(describe(shell), describe(job.settings()))
          << where << ": the terminal's settings while stopped";
      break;
    case kForeground: {
      job.foreground();
      int state = 0;
      ASSERT_TRUE(job.nextState(state)) << where << ": the program did not continue";
      ASSERT_EQ("continued", describeState(state)) << where;
      // The answer is typed only once echo is off again.
      if (!job.waitForSettings([&](const struct termios& now) {
            return describe(now) == describe(run.atPrompt(at));
          })) {
        const bool changed = job.stateReported() && job.nextState(state);
        FAIL() << where << ": not as at the prompt again after fg: " << describe(job.settings())
               << (changed ? "; then the program's state: " + describeState(state) : "");
      }
      ASSERT_NO_FATAL_FAILURE(run.shownAgain(at));
      break;
    }
    case kBackground:
      job.background();
      break;
    case kLateForeground: {
      ReadHold hold(job.pid());
      job.background();
      const ReadHold::Halt halt = hold.next();
      ASSERT_NE(ReadHold::kEnded, halt) << where << ": the program ended";
      if (halt == ReadHold::kStopped) {
        hold.release();
        ASSERT_NO_FATAL_FAILURE(take({kStopped, SIGTTIN}, run, at, shell, where));
        ASSERT_NO_FATAL_FAILURE(take({kForeground, 0}, run, at, shell, where));
        break;
      }
      int state = 0;
      ASSERT_TRUE(job.nextState(state)) << where << ": the program did not continue";
      ASSERT_EQ("continued", describeState(state)) << where;
      job.giveTerminal();
      hold.release();
      // The read goes on now, and whatever is typed from here is echoed as
      // the settings say.
      ASSERT_EQ(describe(run.atPrompt(at)), describe(job.settings()))
          << where << ": the program reads in the foreground with these settings";
      ASSERT_NO_FATAL_FAILURE(run.shownAgain(at));
      break;
    }
    case kRaw:
      job.setSettings(shell = raw);
      break;
    case kCooked:
      job.setSettings(shell = run.found());
      break;
  }
}

// Leaves the prompt of exchange `at` of changeVaultPassword() by `way`, and
// checks what follows.
void leave(const WayOut& way, size_t at) {
  const Dialogue dialogue = changeVaultPassword();
  TempDir dir;
  prepare(dir, dialogue);
  JobStart start;
  if (way.ignored != 0) start.ignored.push_back(way.ignored);
  start.settings = [&way](struct termios& settings) { settings.c_lflag |= way.localModes; };
  TerminalRun run(dialogue, dir.path(), start);
  TerminalJob& job = run.job();
  const size_t first = startsBefore(way) ? at - 1 : at;
  ASSERT_NO_FATAL_FAILURE(run.play(0, first));
  ASSERT_NO_FATAL_FAILURE(run.reach(first));
  const std::string where = run.at(at) + ", " + way.name;
  struct termios shell = run.found();
  for (const Step& step : way.steps) ASSERT_NO_FATAL_FAILURE(take(step, run, at, shell, where));
  if (way.after == kGoesOn) {
    run.answer(at);
    run.finish(at + 1, dir.path());
    return;
  }
  EXPECT_EQ(endState(way.status), nextSettledState(job)) << where;
  EXPECT_EQ(describe(shell), describe(job.settings()))
      << where << ": the terminal's settings after the end";
  EXPECT_TRUE(readFile(dir.file(kVaultFile)) == dialogue.fileBefore)
      << where << ": the vault file changed";
}

// The terminal is left as it was found on every way out of each vault
// password prompt: the answer (echo on again at the next prompt), the end
// of input, every signal that ends the program (it still ends by the
// signal), a signal ignored from the start (it stays ignored), and a stop
// (echo on while stopped; off again once in the foreground, taking the
// settings as the shell gives them then, and the prompt shown again, since
// the stop threw away what was typed; nothing changed in the background,
// and no read there, not even when `fg` comes before the program is back in
// its read, nor when the prompt is first reached there; the password typed
// then still opens the vault; a stopped job that is sent an ending signal
// and continued ends at once). At the menu after the login, the ways that go
// on leave echo on, and no prompt is shown again.
TEST(TerminalTest, TerminalIsRestoredOnEveryWayOut) {
  const std::string why = TerminalJob::unavailable();
  if (!why.empty()) GTEST_SKIP() << "no pseudo-terminal: " << why;
  const std::string noTrace = ReadHold::unavailable();
  const std::vector<Exchange> exchanges = changeVaultPassword().exchanges;
  std::string untraced;
  for (const WayOut& way : waysOut()) {
    SCOPED_TRACE(way.name);
    if (traces(way) && !noTrace.empty()) {
      untraced += " \"" + way.name + "\"";
      continue;
    }
    for (size_t at : {kLoginPassword, kCurrentPassword, kNewVaultPassword, kMenu}) {
      if (at == kMenu && way.after != kGoesOn) continue;
      // Typing ahead starts at a prompt that echoes.
      if (startsBefore(way) && exchanges.at(at - 1).hidden) continue;
      leave(way, at);
    }
  }
  if (!untraced.empty()) {
    GTEST_SKIP() << "the program cannot be traced here (" << noTrace
                 << "), so these ways were not taken:" << untraced;
  }
}

}  // namespace
