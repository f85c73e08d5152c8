// Kills the program with SIGKILL at many moments of a run that loads a large
// vault, adds a record and saves, and checks after every kill, wherever it
// landed, that
// - the vault file decrypts (with openssl, independently of the program) to
//   exactly the old document or exactly the new one, never to a mix, a
//   shorter text or nothing;
// - the working directory holds the vault file and temporary files
//   ".tessivar-XXXXXX" only, the ones that earlier kills left and at most
//   one more;
// - a normal run then loads the vault and saves it again, exit status 0,
//   whatever temporary files killed saves have left behind.
// Such leftovers are harmless: nothing reads them, and no vault can have
// their name, since vault usernames may not hold a full stop.
//
// Where each kill landed is known exactly, and the tally is printed:
// - Most runs go under ptrace, which halts the program before and after each
//   system call until the test lets it go on. While it is halted the test
//   looks at the working directory, and at the halt it aims at it kills the
//   program: what it saw is what the kill leaves. A few kills aim at halts
//   before the save; one series kills at every halt from the first at which
//   the save has changed the directory (by creating its temporary file) up
//   to the first after the rename, so kills land in the file replacement
//   with the temporary file empty and with it whole.
// - The others come at varied short delays after the temporary file's
//   creation (inotify), without halts, and so can land in the middle of a
//   system call, the write of 3.6 MB above all. What they left tells where
//   they landed: a temporary file that stays is one that a kill cut off.
// The test requires that a kill of the series landed while the temporary
// file existed. That cannot fail for the machine's speed: the program is
// taken under ptrace as soon as it has started, with all of its loading and
// encryption still ahead of its save, and from then on it moves from one
// halt to the next only when the test lets it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "VaultText.h"

namespace {

const char kVaultUsername[] = "tester";

// 15,000 records make a document of about 1.8 MB and a file of about 3.6 MB,
// whose write lasts long enough for kills at a delay to land inside it.
const int kRecordCount = 15000;

const char kTemporaryPrefix[] = ".tessivar-";

// Where a kill landed.
enum Landing {
  kBeforeReplace,     // loading, the menu or the encryption: no temporary file
  kTemporaryEmpty,    // the temporary file created, nothing written to it
  kTemporaryPartly,   // the temporary file holding part of the new text
  kTemporaryWhole,    // the temporary file holding all of it, not yet renamed
  kAfterRename,       // the new file in place, the process not yet ended
  kAfterExit,         // the process had already ended by itself
  kLandings
};

const char* const kLandingNames[kLandings] = {
    "before the file replacement (loading, menu, encryption)",
    "temporary file created, empty",
    "temporary file partly written",
    "temporary file wholly written, not yet renamed",
    "after the rename, before the process ended",
    "after the process had ended (exit status 0)",
};

bool insideReplacement(Landing landing) {
  return landing == kTemporaryEmpty || landing == kTemporaryPartly ||
         landing == kTemporaryWhole;
}

std::string login() { return std::string(kVaultUsername) + "\n" + kPassword + "\n"; }

std::string fileName() { return std::string(kVaultUsername) + ".dat"; }

std::string largeDocument() {
  std::vector<std::string> elements;
  elements.reserve(kRecordCount);
  for (int i = 0; i < kRecordCount; ++i) {
    const std::string n = std::to_string(i);
    elements.push_back(element("record " + n, "user" + n, "pw-" + n + "-x",
                               "a description of record number " + n));
  }
  return document(elements);
}

// `document` with one more record at its end, as the program saves it.
std::string withRecord(const std::string& document, const std::string& name) {
  const std::string rootEnd = kRootEnd;
  return document.substr(0, document.size() - rootEnd.size()) + element(name, "u", "p", "d") +
         rootEnd;
}

// The input that creates record `name` and saves.
std::string createAndSave(const std::string& name) {
  return login() + "2\n" + name + "\nu\np\nd\n6\n";
}

// The temporary files in `directory`.
std::set<std::string> temporaryFiles(const std::string& directory) {
  std::set<std::string> found;
  for (const std::string& name : directoryEntries(directory)) {
    if (name.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0) {
      found.insert(name);
    }
  }
  return found;
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A child process under ptrace, which halts it before and after each of its
// system calls until the test lets it go on.
class Traced {
 public:
  // Takes child `pid` under ptrace and waits until it has stopped.
  explicit Traced(pid_t pid) : pid_(pid) {
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0 ||
        ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
      throw systemError("ptrace");
    }
    const int raw = awaitStop();
    if (!WIFSTOPPED(raw)) throw std::runtime_error("the process ended before it was traced");
    keepSignal(raw);
  }

  // Lets the process run to its next halt at a system call, passing on any
  // signal that it receives meanwhile. False when it ended instead; `status`
  // is then as waitForProcess gives it.
  bool nextHalt(int& status) {
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal_) != 0) throw systemError("ptrace");
      signal_ = 0;
      const int raw = awaitStop();
      if (WIFEXITED(raw)) {
        status = WEXITSTATUS(raw);
        return false;
      }
      if (WIFSIGNALED(raw)) {
        status = -WTERMSIG(raw);
        return false;
      }
      if (WSTOPSIG(raw) == (SIGTRAP | 0x80)) return true;
      keepSignal(raw);
    }
  }

 private:
  int awaitStop() {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) throw systemError("waitpid");
    }
    return raw;
  }

  // A stop for a signal passes it on; a stop for a ptrace event has none.
  void keepSignal(int raw) { signal_ = (raw >> 16) == 0 ? WSTOPSIG(raw) : 0; }

  pid_t pid_;
  int signal_ = 0;  // to deliver when the process goes on
};

// Waits until the save of `pid` creates its temporary file; false when the
// process ends first, which it leaves to be waited for.
bool awaitCreation(DirectoryWatch& watch, pid_t pid) {
  while (!watch.waitFor(IN_CREATE, kTemporaryPrefix, std::chrono::milliseconds(5))) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return false;
    }
  }
  return true;
}

// The halt at which a traced run is killed: the `halt`-th (from 0), counted
// from the run's first halt or from the first at which the save has changed
// the working directory; never when `halt` is negative.
struct Aim {
  bool fromChange;
  int halt;
};

// What a save can change in the working directory: the names in it and the
// vault file's size and time of modification.
struct Footprint {
  std::vector<std::string> entries;
  off_t size;
  long long modified;  // in nanoseconds

  bool operator!=(const Footprint& other) const {
    return entries != other.entries || size != other.size || modified != other.modified;
  }
};

// How a save was ended: killed at a halt, killed at a delay, or not killed.
enum KillKind { kAtHalt, kAfterDelay, kNoKill };

// The vault under test: its files, what it holds, and where the kills landed.
class SaveUnderKills {
 public:
  SaveUnderKills() : work_(scratch_.file("work")), io_(scratch_.file("io")) {
    makeDirectory(work_);
    makeDirectory(io_);
    document_ = largeDocument();
    writeFile(vaultFile(), encryptByOpenssl(document_, kDigest));
  }

  // Runs a save under ptrace and kills it at `aim`, unless it ends first;
  // checks what it left and returns where it ended.
  Landing killAtHalt(const Aim& aim) {
    const Footprint untouched = footprint();
    const pid_t pid = startSave();
    Traced traced(pid);
    int status = 0, halt = 0, changedAt = -1;
    for (; traced.nextHalt(status); ++halt) {
      if (changedAt < 0 && footprint() != untouched) changedAt = halt;
      const int origin = aim.fromChange ? changedAt : 0;
      if (aim.halt < 0 || origin < 0 || halt - origin != aim.halt) continue;
      const std::string file = readFile(vaultFile());
      const std::set<std::string> temporaries = temporaryFiles(work_);
      kill(pid, SIGKILL);
      status = waitForProcess(pid);
      // The process was halted: the kill left what was seen.
      EXPECT_TRUE(readFile(vaultFile()) == file) << "the vault file changed after the halt";
      EXPECT_EQ(temporaryFiles(work_), temporaries);
      break;
    }
    haltsBeforeChange_ = changedAt < 0 ? halt : changedAt;
    return check(status, aim.halt < 0 ? kNoKill : kAtHalt);
  }

  // The halts of the last traced run before the first at which the save had
  // changed the working directory; all of its halts when it changed nothing.
  int haltsBeforeChange() const { return haltsBeforeChange_; }

  // Runs a save and kills it `delay` after it creates its temporary file, or
  // at once if it ends first; checks what it left and returns where it ended.
  Landing killAfterCreation(std::chrono::microseconds delay) {
    DirectoryWatch watch(work_, IN_CREATE);
    const pid_t pid = startSave();
    if (awaitCreation(watch, pid)) std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    return check(waitForProcess(pid), kAfterDelay);
  }

  void printTally() const {
    std::printf("Where the kills landed (at a halt + at a delay); %zu temporary files "
                "left behind:\n",
                leftovers_.size());
    for (int landing = 0; landing < kLandings; ++landing) {
      std::printf("  %3d + %3d  %s\n", landed_[kAtHalt][landing], landed_[kAfterDelay][landing],
                  kLandingNames[landing]);
    }
  }

 private:
  std::string vaultFile() const { return work_ + "/" + fileName(); }

  Footprint footprint() const {
    struct stat st {};
    if (::stat(vaultFile().c_str(), &st) != 0) throw systemError("stat " + vaultFile());
    return {directoryEntries(work_), st.st_size,
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }

  // Starts a run that adds the next record and saves.
  pid_t startSave() {
    name_ = "save " + std::to_string(++saves_);
    writeFile(io_ + "/stdin", createAndSave(name_));
    return startProcess(TESSIVAR_BINARY, {}, work_, io_ + "/stdin", io_ + "/stdout",
                        io_ + "/stderr");
  }

  // The document that the vault file holds. A file that is byte for byte
  // one already decrypted holds the same document.
  std::string decrypted() {
    const std::string file = readFile(vaultFile());
    if (file != knownFile_) {
      if (!decryptByOpenssl(file, kDigest, knownDocument_)) {
        knownDocument_ = "(the vault file does not decrypt)";
      }
      knownFile_ = file;
    }
    return knownDocument_;
  }

  // Checks what a save that ended with `status` left, tallies where the
  // `kind` of kill landed and proves the vault with a normal run.
  Landing check(int status, KillKind kind) {
    SCOPED_TRACE(name_);
    const std::string before = document_, after = withRecord(document_, name_);
    const std::string now = decrypted();
    const std::set<std::string> temporaries = temporaryFiles(work_);
    EXPECT_TRUE(now == before || now == after)
        << "the vault file holds neither the old nor the new document";
    EXPECT_TRUE(status == 0 || status == -SIGKILL) << "status " << status;
    EXPECT_EQ(readFile(io_ + "/stderr"), "");
    std::set<std::string> expected = temporaries;
    expected.insert(fileName());
    EXPECT_EQ(directoryEntries(work_), std::vector<std::string>(expected.begin(), expected.end()))
        << "an unexpected file";
    std::set<std::string> added;
    for (const std::string& name : temporaries) {
      if (leftovers_.count(name) == 0) added.insert(name);
    }
    EXPECT_EQ(temporaries.size(), leftovers_.size() + added.size())
        << "a temporary file of an earlier kill disappeared";
    EXPECT_LE(added.size(), 1u);

    Landing landing = kBeforeReplace;
    if (status == 0) {
      EXPECT_TRUE(now == after) << "the save ended without the new document";
      landing = kAfterExit;
    } else if (now == after) {
      landing = kAfterRename;
    } else if (!added.empty()) {
      // The new text: 32 digits for each block of the padded document.
      const size_t written = readFile(work_ + "/" + *added.begin()).size();
      landing = written == 0                            ? kTemporaryEmpty
                : written < 32 * (after.size() / 16 + 1) ? kTemporaryPartly
                                                        : kTemporaryWhole;
    }
    if (kind != kNoKill) ++landed_[kind][landing];
    const bool changed = landing != kBeforeReplace;
    document_ = now;
    leftovers_ = temporaries;

    // A normal run loads the vault and saves it unchanged, leftovers or not:
    // the same document under the same key gives the same file. A kill that
    // changed neither the file nor the leftovers needs no new proof.
    if (changed || !provedOnce_) {
      provedOnce_ = true;
      const std::string file = readFile(vaultFile());
      const RunResult normal = runProcess(TESSIVAR_BINARY, {}, work_, login() + "6\n");
      EXPECT_EQ(normal.status, 0) << normal.err;
      EXPECT_EQ(normal.err, "");
      EXPECT_EQ(normal.out, console::login() + console::loaded(fileName()) + console::menu() +
                                console::saved(fileName()));
      EXPECT_TRUE(readFile(vaultFile()) == file) << "the normal save changed the vault file";
      EXPECT_EQ(temporaryFiles(work_), leftovers_) << "the normal save left a file";
    }
    return landing;
  }

  TempDir scratch_;
  const std::string work_, io_;
  std::string document_;                 // that the vault file holds
  std::string knownFile_, knownDocument_;  // the last file decrypted
  std::set<std::string> leftovers_;      // temporary files in work_
  std::string name_;                     // of the record that the save adds
  int saves_ = 0;                        // started
  int haltsBeforeChange_ = 0;            // in the last traced run
  int landed_[kNoKill][kLandings] = {};  // kills by kind and landing
  bool provedOnce_ = false;              // a normal run has followed a save
};

// Whether this process may trace its children: a container may forbid it.
bool mayTrace() {
  const pid_t pid = forkChild([] { pause(); });
  const bool traced = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
  kill(pid, SIGKILL);
  waitForProcess(pid);
  return traced;
}

TEST(KillDuringSaveTest, VaultFileIsOldOrNewAfterEveryKill) {
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the kills cannot be aimed";
  SaveUnderKills vault;

  // A first save without a kill counts the halts before it changes the
  // working directory.
  ASSERT_EQ(vault.killAtHalt({false, -1}), kAfterExit);
  const int unchanged = vault.haltsBeforeChange();

  // Kills at halts spread over the loading, the menu and the encryption.
  const int kBeforeKills = 4;
  for (int i = 0; i < kBeforeKills; ++i) {
    vault.killAtHalt({false, unchanged * (2 * i + 1) / (2 * kBeforeKills)});
  }

  // A kill at every halt from the save's first change to the directory up to
  // the first after the rename.
  int inside = 0;
  for (int halt = 0;; ++halt) {
    ASSERT_LT(halt, 100) << "the save did not end its replacement within 100 halts";
    if (!insideReplacement(vault.killAtHalt({true, halt}))) break;
    ++inside;
  }
  EXPECT_GE(inside, 1) << "no kill at a halt landed while the temporary file existed";

  // Kills at delays after the creation, which may cut a system call short.
  const int delays[] = {0, 100, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
  for (int microseconds : delays) {
    vault.killAfterCreation(std::chrono::microseconds(microseconds));
  }

  vault.printTally();
}

}  // namespace
