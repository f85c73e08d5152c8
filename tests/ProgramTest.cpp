// The program as a whole process: what its entry sets up before the dialogue,
// how it ends when a process limit stops it, what it makes of a vault file
// or a folder that another user put in a shared folder, and the README's way
// to read a vault without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "VaultText.h"

namespace {

const char kOptionPrompt[] = ">> Specify an option number and press Enter: ";

const char kUser[] = "tester";

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The last characters of a long output, for failure messages.
std::string tail(const std::string& text) {
  return text.size() <= 300 ? text : "..." + text.substr(text.size() - 300);
}

std::string vaultName() { return std::string(kUser) + ".dat"; }

// The input that logs in to kUser's vault, runs `options` and saves.
std::string session(const std::string& options) {
  return std::string(kUser) + "\n" + kPassword + "\n" + options + "6\n";
}

// The answers of option 2 that create a record `name` with `description`.
std::string create(const std::string& name, const std::string& description) {
  return "2\n" + name + "\nu\np\n" + description + "\n";
}

// The soft and hard "Max core file size" of process `pid`, as /proc shows it.
std::string coreLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.compare(0, 18, "Max core file size") == 0) {
      std::istringstream fields(line.substr(18));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "(not found)";
}

// Started with core dumps allowed and left waiting at the option prompt, the
// program holds the vault password's digest, the key, in memory. Its core
// limit is then 0, it is not dumpable (so /proc shows its files as root's,
// whoever runs it), and SIGQUIT ends it without a core dump.
TEST(ProgramTest, NeverDumpsCore) {
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  // Run from a copy that nobody can reach, wherever the build tree lies and
  // whatever its permissions, kept out of the working directory, whose
  // entries are checked.
  const ProgramCopy program(TESSIVAR_BINARY);
  int input[2], output[2];
  ASSERT_EQ(0, pipe(input));
  ASSERT_EQ(0, pipe(output));
  const bool asNobody = geteuid() == 0;
  const Nobody user = asNobody ? nobody() : Nobody{};
  const std::string exec = "exec " + program.path();  // made here: the child may not allocate
  SetupReport report;
  const pid_t pid = forkChild([&] {
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (dup2(input[0], STDIN_FILENO) < 0) report.fail("dup2 standard input");
    if (dup2(output[1], STDOUT_FILENO) < 0) report.fail("dup2 standard output");
    if (chdir(dir.path().c_str()) != 0) report.fail("chdir");
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) report.fail("setrlimit RLIMIT_CORE");
    close(input[1]);
    close(output[0]);
    if (asNobody) {
      if (const char* failed = dropPrivileges(user)) report.fail(failed);
    }
    execl(program.path().c_str(), program.path().c_str(), static_cast<char*>(nullptr));
    report.fail(exec.c_str());
  });
  close(input[0]);
  close(output[1]);
  const std::string failed = report.outcome();
  if (!failed.empty()) {
    waitForProcess(pid);
    close(input[1]);
    close(output[0]);
    FAIL() << "the child could not start the program: " << failed;
  }
  const std::string login = "alice\ncorrect horse\n";
  ASSERT_EQ(static_cast<ssize_t>(login.size()), write(input[1], login.data(), login.size()));

  std::string seen;
  while (!endsWith(seen, kOptionPrompt)) {
    struct pollfd ready = {output[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 60000)) << "no option prompt within a minute:\n" << seen;
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) {
      const int status = waitForProcess(pid);
      FAIL() << "the program ended (status " << status << ", negative for a signal) before "
             << "the option prompt:\n"
             << seen;
    }
    seen.append(buffer, static_cast<size_t>(got));
  }

  EXPECT_EQ("0 0", coreLimits(pid));
  struct stat st;
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid) << "dumpable: its /proc files belong to the user who runs it";
  if (!asNobody) std::printf("run as uid %u: dumpability shown only by /proc ownership\n", getuid());

  ASSERT_EQ(0, kill(pid, SIGQUIT));
  int raw = 0;
  ASSERT_EQ(pid, waitpid(pid, &raw, 0));
  close(input[1]);
  close(output[0]);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(SIGQUIT, WTERMSIG(raw));
  EXPECT_FALSE(WCOREDUMP(raw)) << "a core was dumped";
  EXPECT_EQ(std::vector<std::string>(), directoryEntries(dir.path()));
}

// Under a file size limit that the new vault text exceeds, the save fails as
// a failed write does: message 46 last, exit status 1, nothing on standard
// error, the vault file as it was (or still absent) and no temporary file
// left, where SIGXFSZ would end the process. With room for exactly the whole
// text the same run saves. The limit binds the output file too; the new
// record's description stands once in the output and twice over (as
// hexadecimal) in the vault text, which so outgrows the output.
TEST(ProgramTest, FileSizeLimitFailsTheSave) {
  const std::string description(20000, 'd');
  const std::string older = element("older", "u", "p", "a record saved before");
  const std::string added = element("added", "u", "p", description);
  for (bool existing : {true, false}) {
    const std::string oldFile = existing ? encryptByOpenssl(document({older}), kDigest) : "";
    const std::string newFile =
        encryptByOpenssl(document(existing ? std::vector<std::string>{older, added}
                                           : std::vector<std::string>{added}),
                         kDigest);
    for (rlim_t limit :
         {rlim_t{newFile.size() * 2 / 3}, rlim_t{newFile.size() - 1}, rlim_t{newFile.size()}}) {
      const bool room = limit >= newFile.size();
      SCOPED_TRACE(std::string(existing ? "existing" : "new") + " vault, limit " +
                   std::to_string(limit) + " for a vault text of " +
                   std::to_string(newFile.size()) + " bytes");
      TempDir work;
      if (existing) writeFile(work.file(vaultName()), oldFile);
      const RunResult run =
          runProcess(TESSIVAR_BINARY, {}, work.path(), session(create("added", description)),
                     {{RLIMIT_FSIZE, limit}});
      ASSERT_LT(run.out.size(), limit) << "the output itself may have been cut at the limit";
      EXPECT_EQ("", run.err);
      if (room) {
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(endsWith(run.out, console::saved(vaultName()))) << tail(run.out);
        EXPECT_TRUE(readFile(work.file(vaultName())) == newFile) << "not the new vault";
      } else {
        EXPECT_EQ(1, run.status) << "-" << SIGXFSZ << ": SIGXFSZ ended it";
        EXPECT_TRUE(endsWith(run.out, console::cannotSave(vaultName()))) << tail(run.out);
        EXPECT_TRUE(readFile(work.file(vaultName())) == oldFile) << "the vault file changed";
      }
      EXPECT_EQ(
          existing || room ? std::vector<std::string>{vaultName()} : std::vector<std::string>(),
          directoryEntries(work.path()));
    }
  }
}

// How a run under an address-space limit ended.
enum MemoryOutcome {
  kLoaderFailed,      // the dynamic loader could not map the program: status 127
  kStartFailed,       // "tessivar: out of memory" before the first prompt
  kLoadRefused,       // message 19: the vault does not load in that memory
  kEarlyOutOfMemory,  // "tessivar: out of memory" on standard error, before loading
  kOutOfMemory,       // the same after loading (message 50)
  kSaveFailed,        // message 46: the save did not fit
  kSaved,             // message 52 and the new vault
  kBroken,            // none of these: a fault
  kMemoryOutcomes
};

const char* const kMemoryOutcomeNames[kMemoryOutcomes] = {
    "the dynamic loader failed (status 127)",
    "out of memory before the first prompt (standard error)",
    "load refused (message 19)",
    "out of memory before loading (standard error)",
    "out of memory after loading (standard error)",
    "save failed (message 46)",
    "saved",
    "broken (a fault, reported above)",
};

struct LimitedRun {
  rlim_t limit;  // of the address space, in bytes
  int status;    // as waitForProcess
  MemoryOutcome outcome;
};

// Runs of the program under address-space limits, each on a copy of one
// vault file with one input, in a directory of its own. Every run is checked:
// one that reaches its first prompt must end with exit status 0 (message 52
// last, nothing on standard error, exactly `newFile` as the vault file) or 1
// with the vault file unchanged and either nothing on standard error and
// message 19 or 46 last, or "tessivar: out of memory" alone on standard
// error. No run may leave another file (a temporary file of the save, a
// core).
class MemoryLimitRuns {
 public:
  MemoryLimitRuns(const std::string& oldFile, const std::string& newFile, const std::string& input)
      : oldFile_(oldFile), newFile_(newFile), input_(input) {}

  // Runs the program under each of `limits`, several at a time.
  std::vector<LimitedRun> run(const std::vector<rlim_t>& limits) {
    std::vector<FileRun> runs;
    for (rlim_t limit : limits) {
      // No core either: a run that aborts before the program's own start,
      // which forbids cores, would leave one.
      runs.push_back({oldFile_, input_, {{RLIMIT_AS, limit}, {RLIMIT_CORE, 0}}});
    }
    const std::vector<FileRunOutcome> outcomes = runEachOnFile(TESSIVAR_BINARY, vaultName(), runs);
    std::vector<LimitedRun> checked;
    for (size_t i = 0; i < limits.size(); ++i) {
      checked.push_back({limits[i], outcomes[i].run.status, check(outcomes[i], limits[i])});
    }
    return checked;
  }

 private:
  MemoryOutcome check(const FileRunOutcome& outcome, rlim_t limit) {
    const int status = outcome.run.status;
    SCOPED_TRACE("address-space limit " + std::to_string(limit >> 10) + " KiB, exit status " +
                 std::to_string(status) + " (negative for a signal)");
    const std::string &out = outcome.run.out, &err = outcome.run.err, &file = outcome.fileAfter;
    EXPECT_EQ(std::vector<std::string>{vaultName()}, outcome.entries);
    static const std::string firstPrompt =
        console::banner() + console::prompt("Specify vault username and press Enter: ");
    if (!startsWith(out, firstPrompt)) {
      EXPECT_TRUE(file == oldFile_) << "the vault file changed";
      if (status == 127) return kLoaderFailed;
      // The libraries' own start-up, before main, ran out.
      if (status == 1 && out.empty() && err == "tessivar: out of memory\n") return kStartFailed;
      ADD_FAILURE() << "standard error: " << err.substr(0, 1000) << "\nstandard output: " << out;
      return kBroken;
    }
    if (status == 0) {
      EXPECT_EQ("", err);
      EXPECT_TRUE(endsWith(out, console::saved(vaultName()))) << tail(out);
      EXPECT_TRUE(file == newFile_) << "not the new vault";
      return kSaved;
    }
    EXPECT_TRUE(file == oldFile_) << "the vault file changed";
    if (status == 1 && err.empty() && endsWith(out, console::cannotOpen(kUser))) {
      return kLoadRefused;
    }
    if (status == 1 && err.empty() && endsWith(out, console::cannotSave(vaultName()))) {
      return kSaveFailed;
    }
    if (status == 1 && err == "tessivar: out of memory\n") {
      return out.find(console::loaded(vaultName())) == std::string::npos ? kEarlyOutOfMemory
                                                                         : kOutOfMemory;
    }
    ADD_FAILURE() << "standard error: " << err.substr(0, 1000)
                  << "\nend of standard output: " << tail(out);
    return kBroken;
  }

  const std::string oldFile_, newFile_, input_;
};

// Memory running out at any point of a run that loads a vault, lists its
// records, creates one with a large description and saves ends in a message
// and exit status 1, never in an abort: swept over address-space limits from
// the lowest at which the dynamic loader maps the program, through the
// libraries' start-up before main, up to the lowest at which the whole run
// saves. The save, which holds the records, the document and its
// hexadecimal text at once, is the run's peak, so the sweep passes through
// each stage's failure in turn. A process's address space for one binary
// and input does not depend on timing, so the ends of each stretch are
// found by bisection.
TEST(ProgramTest, MemoryRunningOutEndsInAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: under RLIMIT_AS the "
                  "program cannot start";
#endif
  // A vault file of about 1 MB: 50 records of 10,000 characters each.
  std::vector<std::string> elements;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    elements.push_back(element("record " + n, "user" + n, "pw-" + n,
                               std::string(10000, static_cast<char>('a' + i % 26))));
  }
  const std::string oldFile = encryptByOpenssl(document(elements), kDigest);
  const std::string description(1000000, 'x');
  elements.push_back(element("large", "u", "p", description));
  const std::string newFile = encryptByOpenssl(document(elements), kDigest);
  MemoryLimitRuns runs(oldFile, newFile, session("1\n" + create("large", description)));
  int tally[kMemoryOutcomes] = {};
  auto runAt = [&](rlim_t limit) {
    const MemoryOutcome outcome = runs.run({limit}).front().outcome;
    ++tally[outcome];
    return outcome;
  };

  // Doubling from 2 MiB, where the loader fails (below about 1 MiB the
  // kernel cannot even start it), to the first limit at which the run saves.
  rlim_t unmapped = 0, unprompted = 0, prompted = 0, failed = 0, saved = 0;
  for (rlim_t limit = 2 << 20; saved == 0; limit *= 2) {
    ASSERT_LE(limit, rlim_t{1} << 32) << "no run saved under 4 GiB";
    const MemoryOutcome outcome = runAt(limit);
    if (outcome == kLoaderFailed || outcome == kStartFailed || outcome == kBroken) {
      (outcome == kLoaderFailed ? unmapped : unprompted) = limit;
      continue;
    }
    if (prompted == 0) prompted = limit;
    (outcome == kSaved ? saved : failed) = limit;
  }
  ASSERT_NE(0u, unmapped) << "the loader never failed";
  // The lowest limit, to within `step`, in (below, above] at which `holds`,
  // given that it does not at `below` and does at `above`.
  auto lowest = [&](rlim_t below, rlim_t above, rlim_t step, bool (*holds)(MemoryOutcome)) {
    while (above - below > step) {
      const rlim_t middle = below + (above - below) / 2;
      (holds(runAt(middle)) ? above : below) = middle;
    }
    return above;
  };
  const rlim_t kFine = 8 << 10, kCoarse = 128 << 10;
  const rlim_t mapped = lowest(unmapped, std::max(unprompted, prompted), kFine,
                               [](MemoryOutcome o) { return o != kLoaderFailed; });
  const rlim_t first = lowest(std::max(unmapped, unprompted), prompted, kFine, [](MemoryOutcome o) {
    return o != kLoaderFailed && o != kStartFailed && o != kBroken;
  });
  const rlim_t whole = lowest(std::max(first, failed), saved, kCoarse,
                              [](MemoryOutcome o) { return o == kSaved; });
  ASSERT_LT(first, whole);

  // Every step through the start-up, and 24 limits from the first prompt to
  // the whole run.
  std::vector<rlim_t> limits;
  for (rlim_t limit = mapped; limit < first; limit += kFine) limits.push_back(limit);
  const int kSweep = 24;
  for (int i = 0; i < kSweep; ++i) limits.push_back(first + (whole - first) * i / (kSweep - 1));
  for (const LimitedRun& run : runs.run(limits)) {
    ++tally[run.outcome];
    if (run.limit >= first) {
      EXPECT_TRUE(run.outcome != kLoaderFailed && run.outcome != kStartFailed)
          << "no first prompt at " << (run.limit >> 10) << " KiB, above " << (first >> 10)
          << " KiB";
    }
  }
  std::printf(
      "Address-space limits: the loader maps the program from %llu KiB, the first prompt from "
      "%llu KiB, the whole run saves from %llu KiB. All runs:\n",
      static_cast<unsigned long long>(mapped >> 10), static_cast<unsigned long long>(first >> 10),
      static_cast<unsigned long long>(whole >> 10));
  for (int outcome = 0; outcome < kMemoryOutcomes; ++outcome) {
    std::printf("  %2d  %s\n", tally[outcome], kMemoryOutcomeNames[outcome]);
  }
  EXPECT_GT(tally[kOutOfMemory], 0) << "no run ran out of memory after loading";
  EXPECT_GT(tally[kSaveFailed], 0) << "no save ran out of memory";
  EXPECT_GT(tally[kSaved], 0) << "no run saved";
}

// In a sticky folder that everyone may write (like /tmp), an empty file of
// another user's named as the user's vault would load as an empty vault, and
// the user's changes would be refused only at the save: the run ends at
// once instead, before the menu, with the file left as it was. A file of the
// user's own there opens as anywhere else.
TEST(ProgramTest, PlantedVaultFileInASharedFolderEndsTheRunBeforeTheMenu) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const Nobody other = nobody();
  for (bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "another user's file" : "the user's own file");
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
    const std::string vault = dir.file(vaultName());
    writeFile(vault, "");
    if (planted) {
      ASSERT_EQ(0, chown(vault.c_str(), other.uid, other.gid));
    }
    ASSERT_EQ(0, chmod(vault.c_str(), 0666));

    const RunResult run = runProcess(TESSIVAR_BINARY, {}, dir.path(), session(create("r", "d")));
    EXPECT_EQ("", run.err);
    struct stat st;
    ASSERT_EQ(0, stat(vault.c_str(), &st));
    if (planted) {
      EXPECT_EQ(1, run.status);
      EXPECT_EQ(console::login() + console::cannotOpen(kUser), run.out);
      EXPECT_EQ("", readFile(vault));
      EXPECT_EQ(other.uid, st.st_uid);
    } else {
      EXPECT_EQ(0, run.status);
      EXPECT_TRUE(startsWith(run.out, console::login() + console::menu())) << tail(run.out);
      EXPECT_TRUE(endsWith(run.out, console::saved(vaultName()))) << tail(run.out);
      std::string document;
      EXPECT_TRUE(decryptByOpenssl(readFile(vault), kDigest, document));
      EXPECT_EQ(::document({element("r", "u", "p", "d")}), document);
    }
    EXPECT_EQ(std::vector<std::string>{vaultName()}, directoryEntries(dir.path()));
  }
}

// Waits up to a minute, as `watch` (on IN_MODIFY of its folder) reports
// writes, until file `path` in that folder ends with `end`.
bool waitForEnding(DirectoryWatch& watch, const std::string& path, const std::string& end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const std::string name = path.substr(path.rfind('/') + 1);
  while (!endsWith(readFile(path), end)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !watch.waitFor(IN_MODIFY, name, left)) return false;
  }
  return true;
}

// A folder that another user made in a sticky folder that everyone may
// write, on the way to the vault through the user's own link, holding their
// link to a name of their choosing: already there when the program starts,
// the run ends before the menu; made while the user sits at the menu, the
// save fails. Nothing is written in that folder nor where its link leads.
TEST(ProgramTest, AnotherUsersFolderInASharedFolderEndsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const Nobody other = nobody();
  for (bool atMenu : {false, true}) {
    SCOPED_TRACE(atMenu ? "made while the program sits at the menu" : "there at the start");
    TempDir dir;
    const std::string work = dir.file("work"), shared = dir.file("shared"),
                      vaults = shared + "/vaults", chosen = work + "/chosen.dat";
    makeDirectory(work);
    makeDirectory(shared);
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, symlink((vaults + "/" + vaultName()).c_str(), (work + "/" + vaultName()).c_str()));
    const auto plant = [&] {
      makeDirectory(vaults);
      ASSERT_EQ(0, chown(vaults.c_str(), other.uid, other.gid));
      ASSERT_EQ(0, chmod(vaults.c_str(), 0777));
      const std::string link = vaults + "/" + vaultName();
      ASSERT_EQ(0, symlink(chosen.c_str(), link.c_str()));
      ASSERT_EQ(0, lchown(link.c_str(), other.uid, other.gid));
    };
    if (!atMenu) plant();

    // The input comes through a FIFO that the test keeps open, so that the
    // program waits at the menu for the rest.
    const std::string fifo = dir.file("input"), out = dir.file("out"), err = dir.file("err");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int input = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(input, 0);
    DirectoryWatch watch(dir.path(), IN_MODIFY);
    const pid_t pid = startProcess(TESSIVAR_BINARY, {}, work, fifo, out, err);
    const std::string login = std::string(kUser) + "\n" + kPassword + "\n";
    ASSERT_EQ(static_cast<ssize_t>(login.size()), write(input, login.data(), login.size()));
    const std::string atPrompt = console::login() + console::newVault(kUser) + console::menu();
    if (atMenu) {
      const bool prompted = waitForEnding(watch, out, atPrompt);
      if (prompted) plant();
      EXPECT_TRUE(prompted) << "no menu within a minute: " << readFile(out);
    }
    ASSERT_EQ(2, write(input, "6\n", 2));
    close(input);
    EXPECT_EQ(1, waitForProcess(pid));
    EXPECT_EQ(atMenu ? atPrompt + console::cannotSave(vaultName())
                     : console::login() + console::cannotOpen(kUser),
              readFile(out));
    EXPECT_EQ("", readFile(err));
    EXPECT_EQ(std::vector<std::string>{vaultName()}, directoryEntries(work));
    EXPECT_EQ(std::vector<std::string>{vaultName()}, directoryEntries(vaults));
  }
}

// The README's lines that print a vault with openssl and xxd read the vault
// password as typed, blanks at either end included, and print the document
// that the program saved under it.
TEST(ProgramTest, ReadmeLinesPrintASavedVault) {
  const std::string readme = readFile(TESSIVAR_README);
  const std::string fence = "```sh\n";
  std::string lines;
  for (size_t at = readme.find(fence); at != std::string::npos; at = readme.find(fence, at + 1)) {
    const size_t begin = at + fence.size();
    const std::string block = readme.substr(begin, readme.find("```", begin) - begin);
    if (block.find("alice.dat") != std::string::npos) lines = block;
  }
  ASSERT_FALSE(lines.empty()) << "no shell block of the README reads alice.dat";
  const std::string password = " pw ";
  TempDir dir;
  const RunResult save =
      runProcess(TESSIVAR_BINARY, {}, dir.path(), "alice\n" + password + "\n6\n");
  ASSERT_EQ(0, save.status) << save.out;
  const RunResult shown = runProcess("bash", {"-c", lines}, dir.path(), password + "\n");
  EXPECT_EQ(0, shown.status) << shown.err;
  // After the line end that ends the hidden prompt.
  EXPECT_EQ("\n" + document({}, md5ByOpenssl(password)), shown.out) << shown.err;
}

}  // namespace
