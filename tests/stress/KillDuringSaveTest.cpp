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
//
// A second test records the system calls of one save and checks the order of
// its syncs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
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

  // What the process is halted at: the entry to a system call or the exit
  // from it. False when the kernel cannot tell (it needs Linux 5.3).
  bool haltInfo(__ptrace_syscall_info& info) const {
    return ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0;
  }

  // The NUL-terminated string at `address` in the process's memory, of at
  // most PATH_MAX bytes; false when it cannot be read. Once the program has
  // made itself non-dumpable, that takes CAP_SYS_PTRACE.
  bool readString(uint64_t address, std::string& text) const {
    text.clear();
    for (uint64_t word = address - address % sizeof(long); text.size() < PATH_MAX;
         word += sizeof(long)) {
      errno = 0;
      const long value = ptrace(PTRACE_PEEKDATA, pid_, reinterpret_cast<void*>(word), nullptr);
      if (errno != 0) return false;
      const char* bytes = reinterpret_cast<const char*>(&value);
      for (size_t i = word < address ? address - word : 0; i < sizeof value; ++i) {
        if (bytes[i] == '\0') return true;
        text += bytes[i];
      }
    }
    return false;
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

// One system call of a traced run: its number, its arguments, the path that
// it names (opens and renames, read at its entry), its result (-errno for a
// failure), and what it touched.
enum Touched { kOther, kTemporary, kDirectory };
struct Call {
  long number;
  uint64_t args[6];
  std::string path;
  long long result;
  Touched touched;
};

// The argument that holds the path of an open or a rename (the source), or
// -1 for other calls; an open's flags follow it.
int pathArgument(long number) {
  switch (number) {
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
      return 0;
    case SYS_openat:
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
      return 1;
    default:
      return -1;
  }
}

bool isOpen(long number) {
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

bool isRename(long number) { return pathArgument(number) >= 0 && !isOpen(number); }

bool isWrite(long number) {
  return number == SYS_write || number == SYS_pwrite64 || number == SYS_writev ||
         number == SYS_pwritev;
}

bool isSync(long number) { return number == SYS_fsync || number == SYS_fdatasync; }

// The name of a call that the check follows, else its number.
std::string callName(long number) {
  const std::pair<long, const char*> names[] = {
#ifdef SYS_open
      {SYS_open, "open"},
#endif
#ifdef SYS_rename
      {SYS_rename, "rename"},
#endif
#ifdef SYS_renameat2
      {SYS_renameat2, "renameat2"},
#endif
      {SYS_openat, "openat"},     {SYS_renameat, "renameat"}, {SYS_write, "write"},
      {SYS_pwrite64, "pwrite64"}, {SYS_writev, "writev"},     {SYS_pwritev, "pwritev"},
      {SYS_fsync, "fsync"},       {SYS_fdatasync, "fdatasync"}, {SYS_close, "close"},
  };
  for (const auto& name : names) {
    if (name.first == number) return name.second;
  }
  return "syscall " + std::to_string(number);
}

// Whether the last component of `path` is a temporary file's name.
bool namesTemporary(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, sizeof kTemporaryPrefix - 1,
                      kTemporaryPrefix) == 0;
}

// Runs the traced process to its end and records its system calls; `status`
// is then as waitForProcess gives it. Fails with the reason when the kernel
// does not describe the halts or a path cannot be read.
bool recordCalls(Traced& traced, std::vector<Call>& calls, int& status, std::string& why) {
  while (traced.nextHalt(status)) {
    __ptrace_syscall_info info{};
    if (!traced.haltInfo(info)) {
      why = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
      return false;
    }
    if (info.op == PTRACE_SYSCALL_INFO_EXIT && !calls.empty()) {
      calls.back().result = info.exit.rval;
    } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      Call call{static_cast<long>(info.entry.nr), {}, "", 0, kOther};
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args);
      const int path = pathArgument(call.number);
      if (path >= 0 && !traced.readString(call.args[path], call.path)) {
        why = "the program's memory cannot be read (it is not dumpable, and this process "
              "lacks CAP_SYS_PTRACE)";
        return false;
      }
      calls.push_back(call);
    }
  }
  return true;
}

// Where the steps that make a save durable came among its recorded calls:
// indexes, -1 for a step that did not happen. The temporary file is the one
// that an open with O_CREAT of a temporary name returned, the directory one
// opened with O_DIRECTORY; a descriptor number closed and opened again is
// followed anew.
struct SaveSteps {
  int created = -1;    // the temporary file's creation
  int lastWrite = -1;  // the last write to it
  int renamed = -1;    // the first rename of a temporary name that succeeded
  std::vector<int> fileSyncs, directorySyncs;  // that succeeded
};

SaveSteps followSave(std::vector<Call>& calls) {
  SaveSteps steps;
  std::map<int, Touched> open;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    Call& call = calls[i];
    const int fd = static_cast<int>(call.args[0]);
    if (isOpen(call.number)) {
      const uint64_t flags = call.args[pathArgument(call.number) + 1];
      call.touched = (flags & O_CREAT) != 0 && namesTemporary(call.path) ? kTemporary
                     : (flags & O_DIRECTORY) != 0                     ? kDirectory
                                                                      : kOther;
      if (call.touched == kTemporary && steps.created < 0) steps.created = i;
      if (call.result >= 0) open[static_cast<int>(call.result)] = call.touched;
    } else if (isRename(call.number)) {
      if (namesTemporary(call.path) && call.result == 0 && steps.renamed < 0) steps.renamed = i;
    } else if (open.count(fd) != 0 &&
               (isWrite(call.number) || isSync(call.number) || call.number == SYS_close)) {
      call.touched = open[fd];
      if (isWrite(call.number) && call.touched == kTemporary) steps.lastWrite = i;
      if (isSync(call.number) && call.result == 0) {
        if (call.touched == kTemporary) steps.fileSyncs.push_back(i);
        if (call.touched == kDirectory) steps.directorySyncs.push_back(i);
      }
      if (call.number == SYS_close) open.erase(fd);
    }
  }
  return steps;
}

// The calls from the temporary file's creation (or the last 40) to the end,
// one a line: its number, first argument or path, result, and what it
// touched.
std::string excerpt(const std::vector<Call>& calls, const SaveSteps& steps) {
  const int size = static_cast<int>(calls.size());
  std::ostringstream text;
  for (int i = steps.created < 0 ? std::max(0, size - 40) : steps.created; i < size; ++i) {
    const Call& call = calls[i];
    text << "  #" << i << " " << callName(call.number) << "("
         << (pathArgument(call.number) >= 0 ? "\"" + call.path + "\""
                                            : std::to_string(static_cast<int>(call.args[0])))
         << ", ...) = " << call.result
         << (call.touched == kTemporary   ? "  <- the temporary file"
             : call.touched == kDirectory ? "  <- the directory"
                                          : "")
         << "\n";
  }
  return text.str();
}

// A kill cannot show a missing sync: what the program wrote stays in the
// page cache, which a kill leaves and a power loss does not. So the system
// calls of one save are recorded under ptrace, and their order checked: the
// temporary file is synced after its last write and before the rename that
// puts it in place, and the directory after that rename.
TEST(KillDuringSaveTest, SaveSyncsTheFileBeforeItsRenameAndTheDirectoryAfter) {
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the calls cannot be recorded";
  TempDir scratch;
  const std::string work = scratch.file("work"), io = scratch.file("io");
  makeDirectory(work);
  makeDirectory(io);
  writeFile(work + "/" + fileName(),
            encryptByOpenssl(document({element("a", "b", "c", "d")}), kDigest));
  // The input goes through a FIFO and is written only once the program is
  // traced: it then waits at its first prompt, so that no call of the save
  // can come before the tracing, however fast the machine. The test's own
  // descriptor, open for reading and writing, lets the program's open of
  // its standard input go through at once.
  const std::string input = io + "/stdin";
  ASSERT_EQ(0, mkfifo(input.c_str(), 0600));
  const int feed = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0) << std::strerror(errno);
  const pid_t pid = startProcess(TESSIVAR_BINARY, {}, work, input, io + "/stdout", io + "/stderr");
  Traced traced(pid);
  const std::string answers = createAndSave("added");
  const bool fed = write(feed, answers.data(), answers.size()) ==
                   static_cast<ssize_t>(answers.size());
  close(feed);
  ASSERT_TRUE(fed) << "the input could not be written: " << std::strerror(errno);
  std::vector<Call> calls;
  int status = 0;
  std::string why;
  if (!recordCalls(traced, calls, status, why)) {
    kill(pid, SIGKILL);
    waitForProcess(pid);
    GTEST_SKIP() << "the calls cannot be recorded: " << why;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(io + "/stderr"), "");

  const SaveSteps steps = followSave(calls);
  const std::string seen = "\nThe system calls of the save:\n" + excerpt(calls, steps);
  ASSERT_GE(steps.created, 0) << "no temporary file was created" << seen;
  ASSERT_GE(steps.lastWrite, 0) << "nothing was written to the temporary file" << seen;
  ASSERT_GE(steps.renamed, 0) << "no rename of the temporary file succeeded" << seen;
  EXPECT_TRUE(std::any_of(steps.fileSyncs.begin(), steps.fileSyncs.end(),
                          [&](int i) { return steps.lastWrite < i && i < steps.renamed; }))
      << "the temporary file was not synced between its last write (#" << steps.lastWrite
      << ") and its rename (#" << steps.renamed << ")" << seen;
  EXPECT_TRUE(std::any_of(steps.directorySyncs.begin(), steps.directorySyncs.end(),
                          [&](int i) { return i > steps.renamed; }))
      << "the directory was not synced after the rename (#" << steps.renamed << ")" << seen;
}

}  // namespace
