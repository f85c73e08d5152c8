// The lock that keeps the saves and loads of one vault file apart, seen
// through VaultFile: a read or a replace waits for another process's lock,
// within a bound, and goes on without a lock where the file system keeps
// none.

#include "vault/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Files.h"
#include "Processes.h"
#include "vault/VaultFile.h"

namespace {

using Entries = std::vector<std::string>;

// Child statuses of the tests below.
const int kAsExpected = 0, kOtherResult = 2, kNoWait = 3, kNoFilter = 4;

// In a child process: reads or replaces (`replace`) `path`, and ends with
// kAsExpected when the outcome is `succeeds` and the call waited at least
// the bound (`waits`); with kOtherResult or kNoWait otherwise. A call that
// never returns is ended by the alarm.
[[noreturn]] void readOrReplace(const std::string& path, bool replace, bool succeeds, bool waits) {
  alarm(60);
  const auto start = std::chrono::steady_clock::now();
  std::string content;
  const bool done = replace ? VaultFile::replace(path, "NEW")
                            : VaultFile::readWhole(path, content) == VaultFile::Read;
  const bool waited = std::chrono::steady_clock::now() - start >= FileLock::kWait;
  _exit(done != succeeds ? kOtherResult : waits && !waited ? kNoWait : kAsExpected);
}

// Another process holds the lock throughout (here the test itself, on a
// descriptor of its own): reads share it with reads; every other read or
// replace waits for it until the bound, then gives up, the file as it was
// and no temporary file left. The four run at once, so the test waits the
// bound once.
TEST(FileLockTest, ReadAndReplaceGiveUpOnALockHeldPastTheBound) {
  struct Case {
    const char* label;
    int held;  // the lock that the other process holds
    bool replace;
    bool succeeds;
  } cases[] = {
      {"a read while another process reads", LOCK_SH, false, true},
      {"a read while another process saves", LOCK_EX, false, false},
      {"a save while another process reads", LOCK_SH, true, false},
      {"a save while another process saves", LOCK_EX, true, false},
  };
  std::vector<TempDir> dirs(sizeof cases / sizeof cases[0]);
  std::vector<int> locks;
  std::vector<pid_t> children;
  for (size_t i = 0; i < dirs.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = dirs[i].file("v.dat");
    writeFile(path, "OLD");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd) << c.label;
    locks.push_back(fd);
    ASSERT_EQ(0, flock(fd, c.held)) << c.label;
    children.push_back(forkChild([&] { readOrReplace(path, c.replace, c.succeeds, !c.succeeds); }));
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAsExpected, waitForProcess(children[i]))
        << c.label << " (" << kOtherResult << ": another outcome; " << kNoWait
        << ": it did not wait for the bound; -14: it hung)";
    EXPECT_EQ("OLD", readFile(dirs[i].file("v.dat"))) << c.label;
    EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dirs[i].path())) << c.label;
  }
  for (int fd : locks) close(fd);
}

// In a child process: makes every flock fail with `error` from now on, by a
// seccomp filter, as on a file system that keeps no locks. False when the
// filter cannot be set. The child makes only the calls of its own
// architecture, so the filter need not check it.
bool failEveryFlock(int error) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Where flock says that the file system keeps no locks, the read and the
// replace go on without one; any other failure of the lock is a failure of
// the read and the replace, the file as it was.
TEST(FileLockTest, ReadAndReplaceGoOnWithoutLocksOnlyWhereTheFileSystemHasNone) {
  struct Case {
    int error;  // of every flock
    bool goesOn;
  } cases[] = {
      {ENOLCK, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EINVAL, true}, {EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    for (bool replace : {false, true}) {
      TempDir dir;
      const std::string path = dir.file("v.dat");
      writeFile(path, "OLD");
      const ChildOutcome child = runInChild([&] {
        if (!failEveryFlock(c.error)) _exit(kNoFilter);
        readOrReplace(path, replace, c.goesOn, false);
      });
      if (child.status == kNoFilter) GTEST_SKIP() << "no seccomp filter can be set here";
      EXPECT_EQ(kAsExpected, child.status) << (replace ? "replace" : "read");
      EXPECT_EQ(replace && c.goesOn ? "NEW" : "OLD", readFile(path));
      EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
    }
  }
}

}  // namespace
