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
// taken under ptrace right after the fork, with all of its loading and
// encryption still ahead of its save, and from then on it moves from one
// halt to the next only when the test lets it.
//
// A kill cannot show a missing sync: what the program wrote stays in the
// page cache, which a kill leaves and a power loss does not. So a second
// test records the system calls of one save under ptrace and checks their
// order: the temporary file is synced after its last write and before the
// rename that puts it in place, and the directory after that rename.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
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
  // most PATH_MAX bytes; false when it cannot be read.
  bool readString(uint64_t address, std::string& text) const {
    text.clear();
    while (text.size() < PATH_MAX) {
      char chunk[sizeof(long)];
      const size_t size = sizeof chunk - address % sizeof chunk;
      if (!read(address, chunk, size)) return false;
      for (size_t i = 0; i < size; ++i) {
        if (chunk[i] == '\0') return true;
        text += chunk[i];
      }
      address += size;
    }
    return false;
  }

  // Reads `size` bytes at `address` in the process's memory.
  bool read(uint64_t address, void* buffer, size_t size) const {
    // Whole aligned words, which never reach into a page beyond the bytes.
    char* out = static_cast<char*>(buffer);
    for (size_t done = 0; done < size;) {
      const uint64_t at = address + done, word = at - at % sizeof(long);
      errno = 0;
      const long value = ptrace(PTRACE_PEEKDATA, pid_, reinterpret_cast<void*>(word), nullptr);
      if (errno != 0) return false;
      const size_t skip = at - word, take = std::min(sizeof value - skip, size - done);
      std::memcpy(out + done, reinterpret_cast<const char*>(&value) + skip, take);
      done += take;
    }
    return true;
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

// A system call of a traced run: its number and arguments, the path that it
// names and the flags that it opens with (read at its entry, for the
// followed calls that have them), and its result, -errno for a failure.
//
// Once the program has made itself non-dumpable, only a tracer with
// CAP_SYS_PTRACE may read its memory. Without it the path stays unknown, and
// what an open or a rename did is seen instead through inotify on the
// vault's directory, between the halts before and after the call: exactly,
// since the events are queued within the call and nothing else touches that
// directory meanwhile.
struct Call {
  long number;
  uint64_t args[6];
  bool pathRead;
  std::string path;
  uint64_t flags;
  bool touchedTemporary;  // created a temporary name or renamed one away
  bool openedDirectory;   // opened the vault's directory itself
  bool returned;
  long long result;
};

// What a followed system call does; kNamed ones are only named in failure
// messages.
enum Role { kOpens, kWrites, kSyncs, kRenames, kCloses, kDuplicates, kNamed };

// The system calls that the order check follows. `directory` and `path` are
// the arguments (-1 for none) that hold the descriptor a relative path
// starts from and the path; for a rename, those of the file renamed.
struct Followed {
  long number;
  const char* name;
  Role role;
  int directory;
  int path;
};

const Followed kFollowed[] = {
#ifdef SYS_open
    {SYS_open, "open", kOpens, -1, 0},
#endif
#ifdef SYS_creat
    {SYS_creat, "creat", kOpens, -1, 0},
#endif
    {SYS_openat, "openat", kOpens, 0, 1},
#ifdef SYS_openat2
    {SYS_openat2, "openat2", kOpens, 0, 1},
#endif
    {SYS_write, "write", kWrites, -1, -1},
    {SYS_pwrite64, "pwrite64", kWrites, -1, -1},
    {SYS_writev, "writev", kWrites, -1, -1},
    {SYS_pwritev, "pwritev", kWrites, -1, -1},
#ifdef SYS_pwritev2
    {SYS_pwritev2, "pwritev2", kWrites, -1, -1},
#endif
    {SYS_fsync, "fsync", kSyncs, -1, -1},
    {SYS_fdatasync, "fdatasync", kSyncs, -1, -1},
#ifdef SYS_rename
    {SYS_rename, "rename", kRenames, -1, 0},
#endif
#ifdef SYS_renameat
    {SYS_renameat, "renameat", kRenames, 0, 1},
#endif
#ifdef SYS_renameat2
    {SYS_renameat2, "renameat2", kRenames, 0, 1},
#endif
    {SYS_close, "close", kCloses, -1, -1},
#ifdef SYS_close_range
    {SYS_close_range, "close_range", kCloses, -1, -1},
#endif
    {SYS_dup, "dup", kDuplicates, -1, -1},
#ifdef SYS_dup2
    {SYS_dup2, "dup2", kDuplicates, -1, -1},
#endif
    {SYS_dup3, "dup3", kDuplicates, -1, -1},
    {SYS_fcntl, "fcntl", kDuplicates, -1, -1},
#ifdef SYS_newfstatat
    {SYS_newfstatat, "newfstatat", kNamed, -1, -1},
#endif
    {SYS_fstat, "fstat", kNamed, -1, -1},
    {SYS_fchmod, "fchmod", kNamed, -1, -1},
    {SYS_fchown, "fchown", kNamed, -1, -1},
    {SYS_fsetxattr, "fsetxattr", kNamed, -1, -1},
    {SYS_flistxattr, "flistxattr", kNamed, -1, -1},
    {SYS_fgetxattr, "fgetxattr", kNamed, -1, -1},
#ifdef SYS_unlink
    {SYS_unlink, "unlink", kNamed, -1, -1},
#endif
    {SYS_unlinkat, "unlinkat", kNamed, -1, -1},
    {SYS_rt_sigprocmask, "rt_sigprocmask", kNamed, -1, -1},
    {SYS_exit_group, "exit_group", kNamed, -1, -1},
};

const Followed* followed(long number) {
  for (const Followed& call : kFollowed) {
    if (call.number == number) return &call;
  }
  return nullptr;
}

// Whether the last component of `path` is a temporary file's name.
bool namesTemporary(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0;
}

// The events on a directory, through inotify.
class DirectoryEvents {
 public:
  explicit DirectoryEvents(const std::string& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 ||
        ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_FROM | IN_OPEN) < 0) {
      throw systemError("inotify on " + directory);
    }
  }
  ~DirectoryEvents() { ::close(fd_); }
  DirectoryEvents(const DirectoryEvents&) = delete;
  DirectoryEvents& operator=(const DirectoryEvents&) = delete;

  // Takes the events queued since the last take: whether a temporary name
  // was created or renamed away, and whether the directory itself was
  // opened (an event without a name).
  void take(bool& touchedTemporary, bool& openedDirectory) {
    touchedTemporary = openedDirectory = false;
    alignas(struct inotify_event) char buffer[4096];
    ssize_t size;
    while ((size = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        if (event->len == 0) {
          openedDirectory = openedDirectory || (event->mask & IN_OPEN) != 0;
        } else if ((event->mask & (IN_CREATE | IN_MOVED_FROM)) != 0 &&
                   namesTemporary(event->name)) {
          touchedTemporary = true;
        }
        at += sizeof(struct inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

// Runs the traced process, whose working directory is the vault's,
// `directory`, to its end and records its system calls; `status` is then as
// waitForProcess gives it. False when the kernel does not describe halts.
bool recordCalls(Traced& traced, const std::string& directory, std::vector<Call>& calls,
                 int& status) {
  DirectoryEvents events(directory);
  bool touched, opened;
  while (traced.nextHalt(status)) {
    __ptrace_syscall_info info{};
    if (!traced.haltInfo(info)) return false;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      // The first halt may be the exit from a call entered before the trace.
      if (calls.empty() || calls.back().returned) continue;
      Call& call = calls.back();
      call.returned = true;
      call.result = info.exit.rval;
      const Followed* known = followed(call.number);
      if (known != nullptr && known->path >= 0) {
        events.take(call.touchedTemporary, call.openedDirectory);
      }
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    Call call{static_cast<long>(info.entry.nr), {}, false, "", 0, false, false, false, 0};
    std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args);
    const Followed* known = followed(call.number);
    if (known != nullptr && known->path >= 0) {
      call.pathRead = traced.readString(call.args[known->path], call.path);
      events.take(touched, opened);  // those of earlier calls
    }
    if (known != nullptr && known->role == kOpens) {
      // open(path, flags), creat(path, mode), openat(fd, path, flags) and
      // openat2(fd, path, how), whose how begins with the flags.
      call.flags = call.args[known->path + 1];
#ifdef SYS_creat
      if (call.number == SYS_creat) call.flags = O_CREAT | O_WRONLY | O_TRUNC;
#endif
#ifdef SYS_openat2
      if (call.number == SYS_openat2 && !traced.read(call.args[2], &call.flags, 8)) {
        call.flags = 0;
      }
#endif
    }
    calls.push_back(call);
  }
  return true;
}

// What a call's descriptor or path is, as far as the order check cares.
enum Target { kOther, kTemporary, kDirectory };

// Where, among the recorded calls of a save, came the steps that make it
// durable: indexes into the calls, -1 for a step that did not happen.
struct SaveSteps {
  int created = -1;                 // the temporary file's creation
  int lastWrite = -1;               // the last write to it
  int renamed = -1;                 // its rename over the vault file, succeeded
  std::vector<int> fileSyncs;       // fsync or fdatasync of it, succeeded
  std::vector<int> directorySyncs;  // fsync or fdatasync of the vault's directory
  int firstRelevant = -1;           // the creation, or an earlier open of the
                                    // directory still open at the creation
  std::vector<Target> targets;      // of each call
};

// Follows the descriptors of the recorded `calls` of a run whose working
// directory is the vault's, `directory`, and finds the steps of its save.
// A descriptor is the temporary file's when an open with O_CREAT of a
// temporary name returned it, the directory's when an open of the vault's
// directory did (one with O_DIRECTORY where the path read cannot be placed);
// a number that is closed and returned again is followed anew. The rename
// is the first that succeeded of a temporary name.
SaveSteps followSave(const std::vector<Call>& calls, const std::string& directory) {
  struct stat vaultDirectory {};
  if (::stat(directory.c_str(), &vaultDirectory) != 0) throw systemError("stat " + directory);
  struct Open {
    Target target;
    std::string path;  // absolute, "" when unknown
    int opened;        // the index of the call that opened it
  };
  std::map<int, Open> open;
  SaveSteps steps;
  steps.targets.assign(calls.size(), kOther);
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const Call& call = calls[i];
    const Followed* known = followed(call.number);
    if (known == nullptr || !call.returned) continue;
    const int fd = static_cast<int>(call.args[0]);
    const auto found = open.find(fd);
    Target& target = steps.targets[i];
    const bool onDescriptor = known->role == kWrites || known->role == kSyncs ||
                              known->role == kCloses || known->role == kDuplicates;
    if (found != open.end() && onDescriptor) target = found->second.target;
    switch (known->role) {
      case kOpens: {
        if (call.result < 0) break;
        // Where the file opened is, "" when unknown.
        std::string path;
        if (call.pathRead && call.path[0] == '/') {
          path = call.path;
        } else if (call.pathRead && (known->directory < 0 || fd == AT_FDCWD)) {
          path = directory + "/" + call.path;
        } else if (call.pathRead && found != open.end() && !found->second.path.empty()) {
          path = found->second.path + "/" + call.path;
        }
        bool opensDirectory = call.openedDirectory;  // as inotify saw it
        struct stat st {};
        if (call.pathRead && path.empty()) {
          opensDirectory = (call.flags & O_DIRECTORY) != 0;
        } else if (call.pathRead) {
          opensDirectory = ::stat(path.c_str(), &st) == 0 && st.st_dev == vaultDirectory.st_dev &&
                           st.st_ino == vaultDirectory.st_ino;
        }
        const bool createsTemporary = call.pathRead
                                          ? (call.flags & O_CREAT) != 0 && namesTemporary(call.path)
                                          : call.touchedTemporary;
        target = createsTemporary ? kTemporary : opensDirectory ? kDirectory : kOther;
        if (createsTemporary && steps.created < 0) {
          steps.created = steps.firstRelevant = i;
          for (const auto& entry : open) {
            if (entry.second.target == kDirectory) {
              steps.firstRelevant = std::min(steps.firstRelevant, entry.second.opened);
            }
          }
        }
        open[static_cast<int>(call.result)] = {target, path, i};
        break;
      }
      case kWrites:
        if (target == kTemporary) steps.lastWrite = i;
        break;
      case kSyncs:
        if (target == kTemporary && call.result == 0) steps.fileSyncs.push_back(i);
        if (target == kDirectory) steps.directorySyncs.push_back(i);
        break;
      case kRenames:
        if (call.result == 0 && steps.renamed < 0 &&
            (call.pathRead ? namesTemporary(call.path) : call.touchedTemporary)) {
          steps.renamed = i;
          target = kTemporary;
        }
        break;
      case kCloses:
        if (call.number == SYS_close) {
          open.erase(fd);
        } else if ((call.args[2] & CLOSE_RANGE_CLOEXEC) == 0) {
          for (auto it = open.begin(); it != open.end();) {
            const unsigned number = static_cast<unsigned>(it->first);
            it = number >= call.args[0] && number <= call.args[1] ? open.erase(it) : ++it;
          }
        }
        break;
      case kDuplicates:
        if (call.number == SYS_fcntl && call.args[1] != F_DUPFD &&
            call.args[1] != F_DUPFD_CLOEXEC) {
          break;
        }
        if (call.result < 0) break;
        if (found != open.end()) {
          open[static_cast<int>(call.result)] = found->second;
        } else {
          open.erase(static_cast<int>(call.result));
        }
        break;
      case kNamed:
        break;
    }
  }
  return steps;
}

// The path of `call` in quotes, or what the directory showed of it.
std::string shown(const Call& call) {
  if (call.pathRead) return "\"" + call.path + "\"";
  if (call.touchedTemporary) return "<a temporary name>";
  return call.openedDirectory ? "<the vault's directory>" : "<unread path>";
}

// The calls of a save from its first relevant one (or the last 40 when it
// created no temporary file) to the end of the run, one a line, each marked
// with what it touched.
std::string excerpt(const std::vector<Call>& calls, const SaveSteps& steps) {
  const int size = static_cast<int>(calls.size());
  std::ostringstream text;
  for (int i = steps.created < 0 ? std::max(0, size - 40) : steps.firstRelevant; i < size; ++i) {
    const Call& call = calls[i];
    const Followed* known = followed(call.number);
    text << "  #" << i << " ";
    if (known == nullptr) {
      text << "syscall " << call.number;
    } else if (known->role == kOpens) {
      text << known->name << "(" << shown(call) << ", flags 0" << std::oct << call.flags
           << std::dec << ")";
    } else if (known->role == kRenames) {
      text << known->name << "(" << shown(call) << ", ...)";
    } else if (known->role == kNamed) {
      text << known->name << "(...)";
    } else {
      text << known->name << "(" << static_cast<int>(call.args[0])
           << (known->role == kSyncs || call.number == SYS_close ? ")" : ", ...)");
    }
    if (!call.returned) {
      text << " did not return";
    } else if (call.result < 0) {
      text << " = " << call.result << " (" << std::strerror(static_cast<int>(-call.result)) << ")";
    } else {
      text << " = " << call.result;
    }
    const char* const kMarks[] = {"", "  <- the temporary file", "  <- the vault's directory"};
    text << kMarks[steps.targets[i]] << "\n";
  }
  return text.str();
}

TEST(KillDuringSaveTest, SaveSyncsTheFileBeforeItsRenameAndTheDirectoryAfter) {
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the calls cannot be recorded";
  TempDir scratch;
  const std::string work = scratch.file("work"), io = scratch.file("io");
  makeDirectory(work);
  makeDirectory(io);
  writeFile(work + "/" + fileName(),
            encryptByOpenssl(document({element("a", "b", "c", "d")}), kDigest));
  writeFile(io + "/stdin", createAndSave("added"));
  const pid_t pid =
      startProcess(TESSIVAR_BINARY, {}, work, io + "/stdin", io + "/stdout", io + "/stderr");
  Traced traced(pid);
  std::vector<Call> calls;
  int status = 0;
  if (!recordCalls(traced, work, calls, status)) {
    const std::string why = std::strerror(errno);
    kill(pid, SIGKILL);
    waitForProcess(pid);
    GTEST_SKIP() << "the kernel does not describe the halts (PTRACE_GET_SYSCALL_INFO): " << why;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(io + "/stderr"), "");

  const SaveSteps steps = followSave(calls, work);
  const std::string seen = "\nThe system calls of the save:\n" + excerpt(calls, steps);
  ASSERT_GE(steps.created, 0) << "no temporary file was created" << seen;
  ASSERT_GE(steps.renamed, 0) << "no rename of the temporary file succeeded" << seen;
  ASSERT_GE(steps.lastWrite, 0) << "nothing was written to the temporary file" << seen;
  const bool fileSynced =
      std::any_of(steps.fileSyncs.begin(), steps.fileSyncs.end(),
                  [&](int i) { return steps.lastWrite < i && i < steps.renamed; });
  EXPECT_TRUE(fileSynced) << "the temporary file was not synced between its last write (#"
                          << steps.lastWrite << ") and its rename (#" << steps.renamed << ")"
                          << seen;
  const bool directorySynced =
      std::any_of(steps.directorySyncs.begin(), steps.directorySyncs.end(),
                  [&](int i) { return i > steps.renamed; });
  EXPECT_TRUE(directorySynced) << "the directory was not synced after the rename (#"
                               << steps.renamed << ")" << seen;
}

}  // namespace
