#include "vault/VaultFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files.h"
#include "Processes.h"

namespace {

using Entries = std::vector<std::string>;

TEST(VaultFileTest, ReadWholeTakesEveryByteOfARegularFile) {
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>(i * 7 % 256);
  struct Case {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"NUL bytes and bytes above 127", std::string("A\0B\xFF\n", 5)},
      {"larger than any buffer", binary},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("v.dat"), c.content);
    std::string content = "stale content is replaced";
    EXPECT_EQ(VaultFile::Read, VaultFile::readWhole(dir.file("v.dat"), content)) << c.label;
    EXPECT_EQ(c.content, content) << c.label;
  }
}

TEST(VaultFileTest, ReadWholeTellsAMissingFileFromAnUnreadableOne) {
  TempDir dir;
  std::string content;
  EXPECT_EQ(VaultFile::Missing, VaultFile::readWhole(dir.file("absent.dat"), content));

  ASSERT_EQ(0, mkdir(dir.file("folder.dat").c_str(), 0700));
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("folder.dat"), content))
      << "a directory";

  // A FIFO with no writer must be refused without waiting for one; the child
  // is killed by the alarm if the open or the read blocks.
  ASSERT_EQ(0, mkfifo(dir.file("fifo.dat").c_str(), 0600));
  ChildOutcome fifo = runInChild([&] {
    alarm(10);
    std::string text;
    _exit(VaultFile::readWhole(dir.file("fifo.dat"), text) == VaultFile::Unreadable ? 0 : 2);
  });
  EXPECT_EQ(0, fifo.status) << "a FIFO (-1: it blocked)";

  // A name that exists but cannot be opened: a symbolic link to itself.
  ASSERT_EQ(0, symlink("loop.dat", dir.file("loop.dat").c_str()));
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("loop.dat"), content))
      << "a symbolic link loop";

  // Reading a process's memory from offset 0 fails with an I/O error.
  ASSERT_EQ(0, symlink("/proc/self/mem", dir.file("io-error.dat").c_str()));
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("io-error.dat"), content))
      << "an I/O error";

  // A file that has more to give than its size said when it was opened: a
  // /proc file reports a size of 0.
  ASSERT_EQ(0, symlink("/proc/self/status", dir.file("grown.dat").c_str()));
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("grown.dat"), content))
      << "more bytes than its size";

  // Without permission to read, for a user whom permissions bind.
  writeFile(dir.file("locked.dat"), "ABCD");
  ASSERT_EQ(0, chmod(dir.file("locked.dat").c_str(), 0));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ChildOutcome locked = runInChild([&] {
    becomeNobody();
    std::string text;
    _exit(VaultFile::readWhole(dir.file("locked.dat"), text) == VaultFile::Unreadable ? 0 : 2);
  });
  EXPECT_EQ(0, locked.status) << "no permission";
}

// A sysfs file states a size of a page but gives only a few bytes: a read
// cut short.
TEST(VaultFileTest, ReadWholeRefusesAFileCutShort) {
  const char kShort[] = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(kShort, &st) != 0 || static_cast<size_t>(st.st_size) <= readFile(kShort).size()) {
    GTEST_SKIP() << kShort << " is missing or not shorter than its size: no such file here";
  }
  TempDir dir;
  ASSERT_EQ(0, symlink(kShort, dir.file("short.dat").c_str()));
  std::string content;
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("short.dat"), content));
}

TEST(VaultFileTest, ReplaceCreatesANewFileForItsOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(VaultFile::replace(dir.file("new.dat"), "ABCDEF"));
  EXPECT_EQ("ABCDEF", readFile(dir.file("new.dat")));
  EXPECT_EQ(0600, fileMode(dir.file("new.dat")));
  EXPECT_EQ(Entries({"new.dat"}), directoryEntries(dir.path())) << "no temporary file left";

  // Not widened by a permissive umask either.
  ChildOutcome child = runInChild([&] {
    umask(0);
    _exit(VaultFile::replace(dir.file("open.dat"), "0") ? 0 : 2);
  });
  EXPECT_EQ(0, child.status);
  EXPECT_EQ(0600, fileMode(dir.file("open.dat")));
}

TEST(VaultFileTest, ReplaceSwapsTheWholeContentAndKeepsPermissionBits) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
    int mode;
  } cases[] = {
      {"shorter text", std::string(1000, 'A'), "B", 0640},
      {"longer text", "C", std::string(5000, 'D'), 0600},
      {"same length", "EEEE", "FFFF", 0666},
      {"to empty", "GG", "", 0604},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    writeFile(path, c.before);
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode))) << c.label;
    ASSERT_TRUE(VaultFile::replace(path, c.after)) << c.label;
    EXPECT_EQ(c.after, readFile(path)) << c.label;
    EXPECT_EQ(c.mode, fileMode(path)) << c.label;
    EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path())) << c.label;
  }
}

TEST(VaultFileTest, ReplaceFailsWithoutLeavingAnything) {
  TempDir dir;
  // A directory where the file should be.
  ASSERT_EQ(0, mkdir(dir.file("v.dat").c_str(), 0755));
  writeFile(dir.file("v.dat/inside"), "x");
  EXPECT_FALSE(VaultFile::replace(dir.file("v.dat"), "ABC"));
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
  EXPECT_EQ(Entries({"inside"}), directoryEntries(dir.file("v.dat")));
  EXPECT_EQ(0755, fileMode(dir.file("v.dat")));

  // A directory that does not exist: not even the temporary file is made.
  EXPECT_FALSE(VaultFile::replace(dir.file("absent/v.dat"), "ABC"));
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));

  // A working directory that was removed, for a name relative to it.
  makeDirectory(dir.file("gone"));
  ChildOutcome gone = runInChild([&] {
    if (chdir(dir.file("gone").c_str()) != 0 || rmdir(dir.file("gone").c_str()) != 0) _exit(99);
    _exit(VaultFile::replace("v.dat", "ABC") ? 2 : 0);
  });
  EXPECT_EQ(0, gone.status) << "a removed working directory";
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
}

// A write that the file size limit cuts short at any point fails: the old
// file (or, for a new vault, no file) stays, and no temporary file.
TEST(VaultFileTest, ReplaceFailsWhenTheWriteIsCutShort) {
  const std::string text(1000, 'N');
  for (bool existed : {true, false}) {
    for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{32}, rlim_t{text.size() - 1}}) {
      SCOPED_TRACE(std::string(existed ? "existing" : "new") + " file, limit " +
                   std::to_string(limit));
      TempDir dir;
      const std::string path = dir.file("v.dat");
      if (existed) writeFile(path, "OLD");
      ChildOutcome child = runInChild([&] {
        const struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_IGN);
        _exit(VaultFile::replace(path, text) ? 2 : 0);
      });
      EXPECT_EQ(0, child.status);
      EXPECT_EQ(existed ? Entries({"v.dat"}) : Entries(), directoryEntries(dir.path()));
      if (existed) {
        EXPECT_EQ("OLD", readFile(path));
      }
    }
  }
  // Room for the whole text: the same replacement succeeds.
  TempDir dir;
  ChildOutcome child = runInChild([&] {
    const struct rlimit rl = {text.size(), text.size()};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(VaultFile::replace(dir.file("v.dat"), text) ? 0 : 2);
  });
  EXPECT_EQ(0, child.status);
  EXPECT_EQ(text, readFile(dir.file("v.dat")));
}

// A file that does not open for writing keeps its content, even where its
// directory would let a new file take its name.
TEST(VaultFileTest, ReplaceRefusesAFileThatDoesNotOpenForWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  const Nobody user = nobody();
  struct Case {
    const char* label;
    int mode;
    bool ownedByNobody;  // otherwise by root
  } cases[] = {
      {"read-only for everyone", 0444, true},
      {"readable by its owner only", 0400, true},
      {"no permission at all", 0000, true},
      {"another user's file, world-readable", 0644, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777)) << c.label;
    const std::string path = dir.file("v.dat");
    writeFile(path, "OLD");
    if (c.ownedByNobody) {
      ASSERT_EQ(0, chown(path.c_str(), user.uid, user.gid)) << c.label;
    }
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode))) << c.label;
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));

    ChildOutcome child = runInChild([&] {
      becomeNobody();
      _exit(VaultFile::replace(path, "NEW") ? 2 : 0);
    });
    EXPECT_EQ(0, child.status) << c.label << ": replaced";
    EXPECT_EQ("OLD", readFile(path)) << c.label;
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino) << c.label;
    EXPECT_EQ(before.st_uid, after.st_uid) << c.label;
    EXPECT_EQ(c.mode, fileMode(path)) << c.label;
    EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path())) << c.label;
  }
}

TEST(VaultFileTest, ReplaceKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  const Nobody user = nobody();
  TempDir dir;
  const std::string path = dir.file("v.dat");
  writeFile(path, "OLD");
  ASSERT_EQ(0, chown(path.c_str(), user.uid, user.gid));
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_TRUE(VaultFile::replace(path, "NEW"));
  EXPECT_EQ("NEW", readFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(user.uid, st.st_uid);
  EXPECT_EQ(user.gid, st.st_gid);
  EXPECT_EQ(0640, fileMode(path));
}

// A user may write a file of a group that they are not in, but not give a
// new file that group: the save fails rather than change the group.
TEST(VaultFileTest, ReplaceFailsWhereItCannotKeepTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other groups";
  const Nobody user = nobody();
  TempDir dir;
  ASSERT_EQ(0, chown(dir.path().c_str(), user.uid, user.gid));
  const std::string path = dir.file("v.dat");
  writeFile(path, "OLD");
  ASSERT_EQ(0, chown(path.c_str(), user.uid, 0));
  ASSERT_EQ(0, chmod(path.c_str(), 0660));
  ChildOutcome child = runInChild([&] {
    becomeNobody();
    _exit(VaultFile::replace(path, "NEW") ? 2 : 0);
  });
  EXPECT_EQ(0, child.status) << "replaced";
  EXPECT_EQ("OLD", readFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0u, st.st_gid);
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
}

// The save writes through symbolic links: the link stays, and the file it
// finally names is replaced in its own directory.
TEST(VaultFileTest, ReplaceWritesThroughSymbolicLinks) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // name, text
    const char* target;  // the file that must hold the new text
    bool existed;
  } cases[] = {
      {"relative link", {{"work/v.dat", "../sync/v.dat"}}, "sync/v.dat", true},
      {"absolute link", {{"work/v.dat", "@/sync/v.dat"}}, "sync/v.dat", true},
      {"chain of links",
       {{"work/v.dat", "../work/hop.dat"}, {"work/hop.dat", "@/sync/v.dat"}},
       "sync/v.dat",
       true},
      {"dangling link", {{"work/v.dat", "../sync/new.dat"}}, "sync/new.dat", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("work").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("sync").c_str(), 0700));
    if (c.existed) {
      writeFile(dir.file(c.target), "OLD");
      ASSERT_EQ(0, chmod(dir.file(c.target).c_str(), 0640));
    }
    for (const auto& link : c.links) {
      std::string text = link.second;
      if (text[0] == '@') text = dir.path() + text.substr(1);
      ASSERT_EQ(0, symlink(text.c_str(), dir.file(link.first).c_str())) << c.label;
    }
    ASSERT_TRUE(VaultFile::replace(dir.file("work/v.dat"), "NEW")) << c.label;
    EXPECT_EQ("NEW", readFile(dir.file(c.target))) << c.label;
    EXPECT_EQ(c.existed ? 0640 : 0600, fileMode(dir.file(c.target))) << c.label;
    for (const auto& link : c.links) {
      struct stat st;
      ASSERT_EQ(0, lstat(dir.file(link.first).c_str(), &st)) << c.label;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.label << ": " << link.first << " is no link now";
    }
    EXPECT_EQ(Entries({std::string(c.target).substr(5)}), directoryEntries(dir.file("sync")))
        << c.label << ": no temporary file";
    EXPECT_EQ(c.links.size(), directoryEntries(dir.file("work")).size()) << c.label;
  }
}

TEST(VaultFileTest, ReplaceRefusesLinksThatNameNoRegularFile) {
  struct Case {
    const char* label;
    const char* link;
    int (*make)(const char* path);  // makes what the link names, or null
  } cases[] = {
      {"a loop", "v.dat", nullptr},
      {"a directory", "named", [](const char* path) { return mkdir(path, 0700); }},
      {"a FIFO", "named", [](const char* path) { return mkfifo(path, 0600); }},
      {"into a missing directory", "missing/v.dat", nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.make != nullptr) {
      ASSERT_EQ(0, c.make(dir.file("named").c_str())) << c.label;
    }
    ASSERT_EQ(0, symlink(c.link, dir.file("v.dat").c_str())) << c.label;
    const Entries before = directoryEntries(dir.path());
    ChildOutcome child = runInChild([&] {
      alarm(10);  // a FIFO that blocks ends the child with a signal
      _exit(VaultFile::replace(dir.file("v.dat"), "NEW") ? 2 : 0);
    });
    EXPECT_EQ(0, child.status) << c.label;
    EXPECT_EQ(before, directoryEntries(dir.path())) << c.label;
    char text[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(strlen(c.link)),
              readlink(dir.file("v.dat").c_str(), text, sizeof text - 1))
        << c.label;
  }
}

// A name longer than the file system allows names no file: reading finds
// none, and writing fails.
TEST(VaultFileTest, NameTooLongIsMissingAndCannotBeWritten) {
  TempDir dir;
  const std::string path = dir.file(std::string(252, 'a') + ".dat");
  std::string content = "kept";
  EXPECT_EQ(VaultFile::Missing, VaultFile::readWhole(path, content));
  EXPECT_FALSE(VaultFile::replace(path, "NEW"));
  EXPECT_EQ(Entries(), directoryEntries(dir.path()));
}

// A file larger than the machine's memory is refused before any attempt to
// hold it; a sparse file takes no disk space.
TEST(VaultFileTest, ReadWholeRefusesAFileTooLargeForMemory) {
  struct sysinfo info;
  ASSERT_EQ(0, sysinfo(&info));
  const unsigned long long memory =
      (static_cast<unsigned long long>(info.totalram) + info.totalswap) * info.mem_unit;
  const off_t size = static_cast<off_t>(std::max(100ULL << 30, 2 * memory));
  TempDir dir;
  const std::string path = dir.file("v.dat");
  writeFile(path, "");
  ASSERT_EQ(0, truncate(path.c_str(), size)) << "sparse file of " << size << " bytes";
  std::string content;
  EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(path, content));
}

// A file that fits the machine but not the memory the process may take: the
// allocation fails, and that is a refusal, not an abort.
TEST(VaultFileTest, ReadWholeRefusesAFileItCannotAllocate) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports a failed allocation instead of throwing";
#endif
  TempDir dir;
  const std::string path = dir.file("v.dat");
  writeFile(path, "");
  ASSERT_EQ(0, truncate(path.c_str(), 1 << 30));
  ChildOutcome child = runInChild([&] {
    limitAddressSpace(256 << 20);
    std::string content;
    _exit(VaultFile::readWhole(path, content) == VaultFile::Unreadable ? 0 : 2);
  });
  EXPECT_EQ(0, child.status) << "-1: the child aborted";
}

// Signals that arrive while the temporary file exists act only once it has
// been renamed: stopped in that window, the child gets the signal, and must
// end by it with the new file in place and no temporary file left.
TEST(VaultFileTest, SignalsDuringReplaceLeaveNoTemporaryFile) {
  const std::string content(64 << 20, 'A');
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    bool landed = false;
    for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
      TempDir dir;
      const std::string path = dir.file("v.dat");
      writeFile(path, "OLD");
      DirectoryWatch watch(dir.path(), IN_CREATE);
      const pid_t pid = forkChild([&] {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        _exit(VaultFile::replace(path, content) ? 0 : 2);
      });
      ASSERT_TRUE(watch.waitFor(IN_CREATE, ".tessivar-", std::chrono::seconds(60)));
      ASSERT_EQ(0, kill(pid, SIGSTOP));
      int raw = 0;
      ASSERT_EQ(pid, waitpid(pid, &raw, WUNTRACED));
      if (WIFSTOPPED(raw)) {
        landed = directoryEntries(dir.path()).size() == 2;
        kill(pid, signal);
        kill(pid, SIGCONT);
        ASSERT_EQ(pid, waitpid(pid, &raw, 0));
      }
      const std::string now = readFile(path);
      EXPECT_TRUE(now == "OLD" || now == content) << "attempt " << attempt;
      EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path())) << "attempt " << attempt;
      if (landed) {
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "attempt " << attempt;
        EXPECT_EQ(content, now) << "the held signal must not cut the save short";
      }
    }
    EXPECT_TRUE(landed) << "no signal arrived while the temporary file existed";
  }
}

}  // namespace
