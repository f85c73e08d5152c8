#include "vault/VaultFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Attributes.h"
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

// A second hard link to the vault is split off by the save: it keeps the old
// file, as the safe saves of other programs do, and as a snapshot made with
// hard links relies on.
TEST(VaultFileTest, ReplaceSwapsTheWholeContentAndKeepsPermissionBits) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
    int mode;
    bool secondName;  // the old file has a second hard link, "copy.dat"
  } cases[] = {
      {"shorter text", std::string(1000, 'A'), "B", 0640, false},
      {"longer text", "C", std::string(5000, 'D'), 0600, false},
      {"same length", "EEEE", "FFFF", 0666, false},
      {"to empty", "GG", "", 0604, false},
      {"set-user-ID, set-group-ID and sticky bits", "HH", "II", 07640, false},
      {"a second hard link keeps the old file", "JJ", "KK", 0640, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    writeFile(path, c.before);
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode))) << c.label;
    if (c.secondName) {
      ASSERT_EQ(0, link(path.c_str(), dir.file("copy.dat").c_str())) << c.label;
    }
    ASSERT_TRUE(VaultFile::replace(path, c.after)) << c.label;
    EXPECT_EQ(c.after, readFile(path)) << c.label;
    EXPECT_EQ(c.mode, fileMode(path)) << c.label;
    if (c.secondName) {
      EXPECT_EQ(c.before, readFile(dir.file("copy.dat"))) << c.label;
      EXPECT_EQ(c.mode, fileMode(dir.file("copy.dat"))) << c.label;
      EXPECT_EQ(Entries({"copy.dat", "v.dat"}), directoryEntries(dir.path())) << c.label;
    } else {
      EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path())) << c.label;
    }
  }
}

TEST(VaultFileTest, ReplaceFailsWithoutLeavingAnything) {
  TempDir dir;
  // A directory where the file should be.
  ASSERT_EQ(0, mkdir(dir.file("v.dat").c_str(), 0755));
  ASSERT_EQ(0, chmod(dir.file("v.dat").c_str(), 0755));  // whatever the umask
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

// Root's new file is root's, of group root: the old file's owner and group
// are put back when either of them differs.
TEST(VaultFileTest, ReplaceKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  const Nobody user = nobody();
  struct Case {
    const char* label;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"another owner and group", user.uid, user.gid},
      {"another owner, group root", user.uid, 0},
      {"owner root, another group", 0, user.gid},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    writeFile(path, "OLD");
    ASSERT_EQ(0, chown(path.c_str(), c.uid, c.gid)) << c.label;
    ASSERT_EQ(0, chmod(path.c_str(), 0640)) << c.label;
    ASSERT_TRUE(VaultFile::replace(path, "NEW")) << c.label;
    EXPECT_EQ("NEW", readFile(path)) << c.label;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << c.label;
    EXPECT_EQ(c.uid, st.st_uid) << c.label;
    EXPECT_EQ(c.gid, st.st_gid) << c.label;
    EXPECT_EQ(0640, fileMode(path)) << c.label;
  }
}

// A user may write a file that they cannot give a new file's owner or group
// (another member's vault in a folder shared by a group, or a vault of their
// own whose group they are not in): the new text then goes into the file
// itself, which keeps its owner, group, mode, inode and hard links, and the
// copy beside it goes. Where no whole copy can be made first (a folder that
// the user may not write, a file size limit), or the file is not trusted,
// the save fails and the vault stays byte for byte.
TEST(VaultFileTest, ReplaceWritesIntoTheFileWhereItCannotKeepTheOwnerOrGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  const Nobody user = nobody();
  const Nobody own = {user.uid, 0};  // the vault's owner and group
  struct Case {
    const char* label;
    Nobody folder;  // its owner and group
    int folderMode;
    Nobody file;  // its owner and group
    Nobody saver;
    std::string before, after;
    rlim_t limit;     // of the saver's file size, or RLIM_INFINITY
    bool secondLink;  // the vault has a second hard link, "mirror.dat"
    bool saved;
  } cases[] = {
      {"a member saves another member's vault, in a folder of the group", kMemberA, 02770, kMemberA,
       kMemberB, "OLD", std::string(3000, 'N'), RLIM_INFINITY, false, true},
      {"a member saves another member's empty vault", kMemberA, 02770, kMemberA, kMemberB, "",
       std::string(3000, 'N'), RLIM_INFINITY, false, true},
      {"a vault of the saver's own whose group the saver is not in, cut shorter", user, 0755, own,
       user, std::string(3000, 'O'), "NEW", RLIM_INFINITY, false, true},
      {"the same, with a second hard link, which shows the new text too", user, 0755, own, user,
       "OLD", "NEW", RLIM_INFINITY, true, true},
      {"a member whom the folder does not let write: no copy", kMemberA, 02750, kMemberA, kMemberB,
       "OLD", "NEW", RLIM_INFINITY, false, false},
      {"a member whose file size limit cuts the copy short", kMemberA, 02770, kMemberA, kMemberB,
       "OLD", std::string(3000, 'N'), 1000, false, false},
      {"another member's vault in a sticky folder that all may write: not trusted", {0, 0},
       01777, kMemberA, kMemberB, "OLD", "NEW", RLIM_INFINITY, false, false},
      {"another member's vault in a sticky folder of the group (3770): not trusted",
       {0, kTeam}, 03770, kMemberA, kMemberB, "OLD", "NEW", RLIM_INFINITY, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755)) << c.label;
    const std::string folder = dir.file("folder"), path = folder + "/ops.dat";
    makeDirectory(folder);
    ASSERT_EQ(0, chown(folder.c_str(), c.folder.uid, c.folder.gid)) << c.label;
    ASSERT_EQ(0, chmod(folder.c_str(), static_cast<mode_t>(c.folderMode))) << c.label;
    writeFile(path, c.before);
    ASSERT_EQ(0, chown(path.c_str(), c.file.uid, c.file.gid)) << c.label;
    ASSERT_EQ(0, chmod(path.c_str(), 0660)) << c.label;
    if (c.secondLink) {
      ASSERT_EQ(0, link(path.c_str(), (folder + "/mirror.dat").c_str())) << c.label;
    }
    const std::string before = fileIdentity(path);
    const Entries entries = directoryEntries(folder);

    ChildOutcome child = runInChild([&] {
      if (const char* failed = dropPrivileges(c.saver)) {
        std::printf("%s: %s", failed, strerror(errno));
        _exit(125);
      }
      const struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
      _exit(VaultFile::replace(path, c.after) ? 0 : 3);
    });
    EXPECT_EQ(c.saved ? 0 : 3, child.status) << c.label << " " << child.output;
    EXPECT_TRUE(readFile(path) == (c.saved ? c.after : c.before)) << c.label;
    if (c.secondLink) {
      EXPECT_TRUE(readFile(folder + "/mirror.dat") == c.after) << c.label;
    }
    EXPECT_EQ(before, fileIdentity(path)) << c.label;
    EXPECT_EQ(entries, directoryEntries(folder)) << c.label << ": a copy was left";
  }
}

// How the tests below name the parties to a shared folder.
enum Who { kRoot, kNobody };
uid_t uidOf(Who who) { return who == kRoot ? 0 : nobody().uid; }
gid_t gidOf(Who who) { return who == kRoot ? 0 : nobody().gid; }

// What the read and the replace of `path` give, run as `saver` in a child:
// the read's result and content, then whether the replace succeeded.
struct SharedOutcome {
  VaultFile::ReadResult read;
  std::string content;
  bool replaced;
};
SharedOutcome readAndReplaceAs(Who saver, const std::string& path) {
  int report[2];
  if (pipe(report) != 0) return {VaultFile::Missing, "(no pipe)", false};
  const ChildOutcome child = runInChild([&] {
    close(report[0]);
    if (saver == kNobody) becomeNobody();
    std::string content;
    const VaultFile::ReadResult read = VaultFile::readWhole(path, content);
    const std::string told = static_cast<char>('0' + read) + content;
    if (write(report[1], told.data(), told.size()) != static_cast<ssize_t>(told.size())) _exit(4);
    close(report[1]);
    _exit(VaultFile::replace(path, "NEW") ? 0 : 3);
  });
  close(report[1]);
  std::string told;
  char buffer[256];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
    told.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  if (told.empty() || (child.status != 0 && child.status != 3)) {
    return {VaultFile::Missing, "(child status " + std::to_string(child.status) + ")", false};
  }
  return {static_cast<VaultFile::ReadResult>(told[0] - '0'), told.substr(1), child.status == 0};
}

// In a sticky folder that others may write (like /tmp), a link or a file that
// another user planted is neither followed nor read nor replaced, whatever
// the machine's fs.protected_* settings: the kernel's rules for such
// folders, which a save by rename would otherwise escape. Entries of the
// saving user or of the folder's owner are used as anywhere else. The read
// refuses what the save would, so that no change is typed in vain.
TEST(VaultFileTest, UsesOnlyTrustedEntriesOfStickyFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  struct Case {
    const char* label;
    int folderMode;
    Who folderOwner;
    bool link;  // v.dat links to a file in a folder of its own; else it is one
    Who entryOwner;
    Who saver;
    bool trusted;
    bool viaFolderLink;  // the vault's name reaches the folder through a link to it
  } cases[] = {
      {"another user's link, sticky folder writable by all", 01777, kRoot, true, kNobody, kRoot,
       false, false},
      {"another user's file, sticky folder writable by all", 01777, kRoot, false, kNobody, kRoot,
       false, false},
      {"another user's file, sticky folder writable by its group", 01770, kRoot, false, kNobody,
       kRoot, false, false},
      {"another user's link, sticky folder writable by its group", 01770, kRoot, true, kNobody,
       kRoot, true, false},
      {"another user's link, folder not sticky", 0777, kRoot, true, kNobody, kRoot, true, false},
      {"another user's file, folder not sticky", 0777, kRoot, false, kNobody, kRoot, true, false},
      {"the folder owner's link", 01777, kNobody, true, kNobody, kRoot, true, false},
      {"the folder owner's file", 01777, kNobody, false, kNobody, kRoot, true, false},
      {"the saving user's own link", 01777, kRoot, true, kNobody, kNobody, true, false},
      {"the saving user's own file", 01777, kRoot, false, kNobody, kNobody, true, false},
      {"another user's link, reached through a link to its sticky folder", 01777, kRoot, true,
       kNobody, kRoot, false, true},
      {"another user's file, reached through a link to its sticky folder", 01777, kRoot, false,
       kNobody, kRoot, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755)) << c.label;
    const std::string shared = dir.file("shared"), outside = dir.file("outside");
    makeDirectory(shared);
    makeDirectory(outside);
    ASSERT_EQ(0, chown(shared.c_str(), uidOf(c.folderOwner), gidOf(c.folderOwner))) << c.label;
    ASSERT_EQ(0, chmod(shared.c_str(), static_cast<mode_t>(c.folderMode))) << c.label;
    ASSERT_EQ(0, chmod(outside.c_str(), 0777)) << c.label;
    // The file that a write through the name reaches. A link's target
    // belongs to the saving user: for root, it stands for a system file that
    // a planted link would point root's save at.
    const std::string entry = shared + "/v.dat";
    const std::string file = c.link ? outside + "/v.dat" : entry;
    const Who fileOwner = c.link ? c.saver : c.entryOwner;
    writeFile(file, "OLD");
    ASSERT_EQ(0, chown(file.c_str(), uidOf(fileOwner), gidOf(fileOwner))) << c.label;
    ASSERT_EQ(0, chmod(file.c_str(), c.link ? 0644 : 0666)) << c.label;
    if (c.link) {
      ASSERT_EQ(0, symlink(file.c_str(), entry.c_str())) << c.label;
      ASSERT_EQ(0, lchown(entry.c_str(), uidOf(c.entryOwner), gidOf(c.entryOwner))) << c.label;
    }
    if (c.viaFolderLink) {
      ASSERT_EQ(0, symlink("shared", dir.file("via").c_str())) << c.label;
    }
    const std::string path = c.viaFolderLink ? dir.file("via/v.dat") : entry;
    const Entries before = directoryEntries(shared);

    const SharedOutcome outcome = readAndReplaceAs(c.saver, path);
    EXPECT_EQ(c.trusted ? VaultFile::Read : VaultFile::Unreadable, outcome.read) << c.label;
    EXPECT_EQ(c.trusted ? "OLD" : "", outcome.content) << c.label;
    EXPECT_EQ(c.trusted, outcome.replaced) << c.label;
    EXPECT_EQ(c.trusted ? "NEW" : "OLD", readFile(file)) << c.label;
    struct stat st;
    ASSERT_EQ(0, lstat(entry.c_str(), &st)) << c.label;
    EXPECT_EQ(c.link, S_ISLNK(st.st_mode)) << c.label;
    EXPECT_EQ(uidOf(c.entryOwner), st.st_uid) << c.label << ": the owner changed";
    EXPECT_EQ(before, directoryEntries(shared)) << c.label << ": no temporary file";
    EXPECT_EQ(c.link ? Entries({"v.dat"}) : Entries(), directoryEntries(outside)) << c.label;
  }
}

// The same rule holds for every link on the way to the file, not only for
// the last one, and for every folder passed through: a folder link or a
// folder that another user put in a sticky folder writable by all would lead
// the read and the save to names of their choosing (here, their link v.dat
// in their folder). The user's own, and the folder owner's, lead on as
// anywhere else.
TEST(VaultFileTest, FollowsOnlyTrustedLinksAndFoldersAnywhereOnThePath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  // What shared/vaults is: a link to the folder "outside", or a folder of
  // mode 777 that holds the link v.dat to outside/v.dat, itself or in its
  // folder "inner".
  enum Vaults { kFolderLink, kFolder, kFolderInFolder };
  // The vault's name: the link v.dat in shared/vaults (or in its "inner")
  // itself, or the saver's link to it, shared/v.dat (relative) or home/v.dat
  // in a folder of the saver's own (absolute).
  enum Name { kDirect, kLinkBeside, kLinkAtHome };
  struct Case {
    const char* label;
    int folderMode;
    Who folderOwner;
    Vaults vaults;
    Who vaultsOwner;  // of shared/vaults, of what it holds and of "outside"
    Who saver;
    Name name;
    bool trusted;
  } cases[] = {
      {"another user's folder link, after the vault's own link", 01777, kRoot, kFolderLink,
       kNobody, kRoot, kLinkBeside, false},
      {"another user's folder link, in the vault's name itself", 01777, kRoot, kFolderLink,
       kNobody, kRoot, kDirect, false},
      {"the saving user's own folder link", 01777, kRoot, kFolderLink, kNobody, kNobody,
       kLinkBeside, true},
      {"the folder owner's folder link", 01777, kNobody, kFolderLink, kNobody, kRoot, kLinkBeside,
       true},
      {"another user's folder link, sticky folder writable by its group", 01770, kRoot,
       kFolderLink, kNobody, kRoot, kLinkBeside, true},
      {"another user's folder link, folder not sticky", 0777, kRoot, kFolderLink, kNobody, kRoot,
       kDirect, true},
      {"another user's folder, after the vault's own link at home", 01777, kRoot, kFolder,
       kNobody, kRoot, kLinkAtHome, false},
      {"another user's folder, in the vault's name itself", 01777, kRoot, kFolder, kNobody, kRoot,
       kDirect, false},
      {"another user's folder, with a folder of theirs on the way", 01777, kRoot, kFolderInFolder,
       kNobody, kRoot, kLinkAtHome, false},
      {"the saving user's own folder", 01777, kRoot, kFolder, kNobody, kNobody, kLinkAtHome,
       true},
      {"the folder owner's folder", 01777, kNobody, kFolder, kNobody, kRoot, kLinkAtHome, true},
      {"another user's folder, sticky folder writable by its group", 01770, kRoot, kFolder,
       kNobody, kRoot, kLinkAtHome, true},
      {"another user's folder, folder not sticky", 0777, kRoot, kFolder, kNobody, kRoot, kDirect,
       true},
  };
  const auto give = [](const std::string& path, Who who) {
    return lchown(path.c_str(), uidOf(who), gidOf(who)) == 0;
  };
  for (const Case& c : cases) {
    for (bool existed : {true, false}) {
      const std::string label = std::string(c.label) + (existed ? "" : ", no file yet");
      TempDir dir;
      ASSERT_EQ(0, chmod(dir.path().c_str(), 0755)) << label;
      const std::string shared = dir.file("shared"), outside = dir.file("outside"),
                        home = dir.file("home"), vaults = shared + "/vaults",
                        holder = c.vaults == kFolderInFolder ? vaults + "/inner" : vaults;
      for (const std::string& folder : {shared, outside, home}) makeDirectory(folder);
      ASSERT_TRUE(give(shared, c.folderOwner)) << label;
      ASSERT_EQ(0, chmod(shared.c_str(), static_cast<mode_t>(c.folderMode))) << label;
      ASSERT_TRUE(give(outside, c.vaultsOwner)) << label;
      ASSERT_EQ(0, chmod(outside.c_str(), 0777)) << label;
      ASSERT_TRUE(give(home, c.saver)) << label;
      ASSERT_EQ(0, chmod(home.c_str(), 0755)) << label;
      const std::string file = outside + "/v.dat";
      if (existed) {
        writeFile(file, "OLD");
        ASSERT_TRUE(give(file, c.vaultsOwner)) << label;
        ASSERT_EQ(0, chmod(file.c_str(), 0666)) << label;
      }
      if (c.vaults == kFolderLink) {
        ASSERT_EQ(0, symlink(outside.c_str(), vaults.c_str())) << label;
      } else {
        for (const std::string& folder : {vaults, holder}) {
          if (!fileExists(folder)) makeDirectory(folder);
          ASSERT_EQ(0, chmod(folder.c_str(), 0777)) << label;
          ASSERT_TRUE(give(folder, c.vaultsOwner)) << label;
        }
        ASSERT_EQ(0, symlink(file.c_str(), (holder + "/v.dat").c_str())) << label;
        ASSERT_TRUE(give(holder + "/v.dat", c.vaultsOwner)) << label;
      }
      ASSERT_TRUE(give(vaults, c.vaultsOwner)) << label;
      std::string path = holder + "/v.dat";
      if (c.name != kDirect) {
        const std::string link = c.name == kLinkBeside ? shared + "/v.dat" : home + "/v.dat";
        const std::string text = c.name == kLinkBeside ? path.substr(shared.size() + 1) : path;
        ASSERT_EQ(0, symlink(text.c_str(), link.c_str())) << label;
        ASSERT_TRUE(give(link, c.saver)) << label;
        path = link;
      }
      const Entries before = directoryEntries(shared);

      const SharedOutcome outcome = readAndReplaceAs(c.saver, path);
      const VaultFile::ReadResult read = existed ? VaultFile::Read : VaultFile::Missing;
      EXPECT_EQ(c.trusted ? read : VaultFile::Unreadable, outcome.read) << label;
      EXPECT_EQ(c.trusted && existed ? "OLD" : "", outcome.content) << label;
      EXPECT_EQ(c.trusted, outcome.replaced) << label;
      EXPECT_EQ(c.trusted ? "NEW" : existed ? "OLD" : "", readFile(file)) << label;
      EXPECT_EQ(before, directoryEntries(shared)) << label;
      if (c.vaults != kFolderLink) {
        EXPECT_EQ(Entries({"v.dat"}), directoryEntries(holder)) << label;
      }
      EXPECT_EQ(c.name == kLinkAtHome ? Entries({"v.dat"}) : Entries(), directoryEntries(home))
          << label;
      EXPECT_EQ(c.trusted || existed ? Entries({"v.dat"}) : Entries(), directoryEntries(outside))
          << label << ": no temporary file";
    }
  }
}

// Whether the user nobody can open `path` for reading.
bool nobodyReads(const std::string& path) {
  return runInChild([&] {
           becomeNobody();
           _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 3);
         }).status == 0;
}

// The saved file keeps exactly the ACL and the extended attributes of the
// one it replaces: none lost, and no ACL taken from the folder's default
// where the old file had none. Who may read the vault stays as it was.
TEST(VaultFileTest, ReplaceKeepsTheAclAndExtendedAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try access as another user";
  const uint32_t user = nobody().uid;
  // An ACL that lets nobody read through an entry of its own, and a user
  // attribute to set before or after it.
  const std::vector<AclEntry> namedReader = {{kAclUserObj, 6, kAclNoId},
                                             {kAclUser, 4, user},
                                             {kAclGroupObj, 0, kAclNoId},
                                             {kAclMask, 4, kAclNoId},
                                             {kAclOther, 0, kAclNoId}};
  const std::vector<std::pair<std::string, std::string>> origin = {{"user.origin", "sync"}};
  // An ACL that denies nobody through an entry of its own, and a folder's
  // default ACL that lets nobody read and write.
  const std::vector<AclEntry> deniesNobody = {{kAclUserObj, 6, kAclNoId},
                                              {kAclUser, 0, user},
                                              {kAclGroupObj, 4, kAclNoId},
                                              {kAclMask, 4, kAclNoId},
                                              {kAclOther, 4, kAclNoId}};
  const std::vector<AclEntry> nobodyWritesByDefault = {{kAclUserObj, 7, kAclNoId},
                                                       {kAclUser, 6, user},
                                                       {kAclGroupObj, 5, kAclNoId},
                                                       {kAclMask, 7, kAclNoId},
                                                       {kAclOther, 5, kAclNoId}};
  struct Case {
    const char* label;
    int mode;
    std::vector<AclEntry> acl;            // the vault's; none when empty
    std::vector<AclEntry> folderDefault;  // its folder's default ACL; none when empty
    std::vector<std::pair<std::string, std::string>> extra;
    bool aclLast;   // the ACL is set after the other attributes, else before
    bool readable;  // by nobody, before and after the save
  } cases[] = {
      {"an ACL that denies a named user",
       0644,
       deniesNobody,
       {},
       {},
       false,
       false},
      {"an ACL that grants a named user more than the group",
       0600,
       {{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, user}, {kAclGroupObj, 0, kAclNoId},
        {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}},
       {},
       {},
       false,
       true},
      {"no ACL, in a folder with a default ACL",
       0640,
       {},
       nobodyWritesByDefault,
       {},
       false,
       false},
      {"user attributes",
       0600,
       {},
       {},
       {{"user.origin", "sync"}, {"user.empty", ""}, {"user.bytes", std::string("\0\xFF", 2)}},
       false,
       false},
      // The new file takes the folder's default ACL; the vault's own replaces it.
      {"an ACL of its own, in a folder whose default ACL differs",
       0644,
       deniesNobody,
       nobodyWritesByDefault,
       {},
       false,
       false},
      // The ACL is kept wherever the file system lists it among the others.
      {"an ACL set before a user attribute", 0640, namedReader, {}, origin, false, true},
      {"an ACL set after a user attribute", 0640, namedReader, {}, origin, true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755)) << c.label;
    const std::string folder = dir.file("folder"), path = folder + "/v.dat";
    makeDirectory(folder);
    ASSERT_EQ(0, chmod(folder.c_str(), 0755)) << c.label;
    writeFile(path, "OLD");
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode))) << c.label;
    const auto set = [&](const std::string& on, const char* name, const std::string& value) {
      if (setxattr(on.c_str(), name, value.data(), value.size(), 0) == 0) return true;
      return errno != ENOTSUP && errno != EOPNOTSUPP;
    };
    const auto setAcl = [&] {
      return c.acl.empty() || set(path, "system.posix_acl_access", aclAttribute(c.acl));
    };
    bool kept = true;
    if (!c.aclLast) kept = setAcl();
    if (!c.folderDefault.empty()) {
      kept = kept && set(folder, "system.posix_acl_default", aclAttribute(c.folderDefault));
    }
    for (const auto& attribute : c.extra) {
      kept = kept && set(path, attribute.first.c_str(), attribute.second);
    }
    if (c.aclLast) kept = kept && setAcl();
    if (!kept) GTEST_SKIP() << "the file system of " << dir.path() << " keeps no ACLs or attributes";
    const auto before = attributes(path);
    ASSERT_EQ(c.acl.empty() ? 0u : 1u, before.count("system.posix_acl_access")) << c.label;
    const int mode = fileMode(path);
    ASSERT_EQ(c.readable, nobodyReads(path)) << c.label;

    ASSERT_TRUE(VaultFile::replace(path, "NEW")) << c.label;
    EXPECT_EQ("NEW", readFile(path)) << c.label;
    EXPECT_EQ(before, attributes(path)) << c.label;
    EXPECT_EQ(mode, fileMode(path)) << c.label;
    EXPECT_EQ(c.readable, nobodyReads(path)) << c.label;
    EXPECT_EQ(Entries({"v.dat"}), directoryEntries(folder)) << c.label;
  }
}

// An attribute that the saving user cannot give a new file is kept by
// writing the new text into the file itself: a user may not set a security
// attribute of root's.
TEST(VaultFileTest, ReplaceWritesIntoTheFileWhereItCannotKeepAnAttribute) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a security attribute";
  const Nobody user = nobody();
  TempDir dir;
  ASSERT_EQ(0, chown(dir.path().c_str(), user.uid, user.gid));
  const std::string path = dir.file("v.dat");
  writeFile(path, "OLD");
  ASSERT_EQ(0, chown(path.c_str(), user.uid, user.gid));
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  const std::string label = "a label";
  if (setxattr(path.c_str(), "security.tessivar-test", label.data(), label.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no security attributes: "
                 << strerror(errno);
  }
  const auto before = attributes(path);
  const std::string identity = fileIdentity(path);
  ChildOutcome child = runInChild([&] {
    becomeNobody();
    _exit(VaultFile::replace(path, "NEW") ? 0 : 3);
  });
  EXPECT_EQ(0, child.status) << "refused";
  EXPECT_EQ("NEW", readFile(path));
  EXPECT_EQ(before, attributes(path));
  EXPECT_EQ(identity, fileIdentity(path));
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
}

// The status of a child that could not have mounts of its own; its output
// says why.
const int kNoMounts = 77;

// In a child process: ends it with kNoMounts, naming the step that failed
// and why on its standard output.
[[noreturn]] void noMounts(const char* step) {
  std::printf("%s: %s", step, strerror(errno));
  std::fflush(stdout);
  _exit(kNoMounts);
}

// Runs `body` in a child process with a mount namespace of its own: what it
// mounts no other process sees, and goes away with it.
ChildOutcome runWithOwnMounts(const std::function<void()>& body) {
  return runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0) noMounts("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      noMounts("making the mounts private");
    }
    body();
  });
}

// Mounts that the save must take as they come. A file system without
// extended attributes (ramfs) has none to copy, and no ACL to remove: the
// save succeeds. A vault that is a file mounted over its own name (as one
// bind-mounted into a container) cannot be renamed over (EBUSY): the new
// text goes into the file itself, which stays mounted, and the copy beside
// it goes. Where the vault's file system has no room for the new text (the
// vault's own, or a team's folder with room for the copy but not for the
// vault to grow, on tmpfs and on ext4), the save fails before the vault
// changes: the vault stays byte for byte, takes no room that the failed
// reservation took (ext4 keeps what it took past a file's end), and no copy
// stays either.
TEST(VaultFileTest, ReplaceMeetsMountsAsTheyAre) {
  enum Mount { kRamfs, kVaultOverItself, kFullVaultOverTheName, kFullTmpfsFolder, kFullExt4Folder };
  struct Case {
    const char* label;
    Mount mount;
    size_t before, after;  // the lengths of the old and the new text
    const char* outcome;   // as the child reports it
  } cases[] = {
      {"a file system without extended attributes", kRamfs, 3, 256 << 10,
       "replaced; content new; mode 640; another inode; not mounted; entries v.dat"},
      {"a vault mounted over its own name", kVaultOverItself, 3, 256 << 10,
       "replaced; content new; mode 640; same inode; mounted; entries v.dat"},
      // Larger than the full file system, which has room for 64 KiB.
      {"a vault from a full file system, mounted over the name", kFullVaultOverTheName, 3,
       256 << 10,
       "refused; content old; no room taken; mode 640; same inode; mounted; entries v.dat"},
      // 64 KiB: the old vault takes 8 KiB, the copy 40 KiB, and the vault
      // would need 32 KiB more.
      {"a team's vault that another member saves, in a full tmpfs folder of the team",
       kFullTmpfsFolder, 5000, 40 << 10,
       "refused; content old; no room taken; mode 660; same inode; not mounted; entries v.dat"},
      // 60 KiB left for the copy's 40 KiB and the vault's 35 KiB more.
      {"a team's vault that another member saves, in a full ext4 folder of the team",
       kFullExt4Folder, 5000, 40 << 10,
       "refused; content old; no room taken; mode 660; same inode; not mounted; entries filler "
       "lost+found v.dat"},
  };
  std::string skipped;  // rows that could not have their mounts, and why
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755)) << c.label;
    const std::string folder = dir.file("folder"), path = folder + "/v.dat";
    const std::string small = dir.file("small"), source = small + "/v.dat";
    const std::string before(c.before, 'O'), after(c.after, 'N');
    const bool team = c.mount == kFullTmpfsFolder || c.mount == kFullExt4Folder;
    makeDirectory(folder);
    makeDirectory(small);
    ChildOutcome child = runWithOwnMounts([&] {
      if (c.mount == kRamfs && mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
        noMounts("mounting a ramfs");
      }
      const std::string full = c.mount == kFullVaultOverTheName ? small : folder;
      if ((c.mount == kFullVaultOverTheName || c.mount == kFullTmpfsFolder) &&
          mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
        noMounts("mounting a small tmpfs");
      }
      if (c.mount == kFullExt4Folder) {
        // All its room for every user (-m 0).
        const std::string image = shellQuote(dir.file("ext4.img"));
        int status = -1;
        const std::string said =
            runCommand("(truncate -s 4M " + image + " && mkfs.ext4 -q -F -m 0 " + image +
                           " && mount -o loop " + image + " " + shellQuote(folder) + ") 2>&1",
                       &status);
        if (status != 0) {
          std::printf("a small ext4 file system: %s", said.c_str());
          std::fflush(stdout);
          _exit(kNoMounts);
        }
      }
      const std::string vault = c.mount == kFullVaultOverTheName ? source : path;
      writeFile(path, before);
      writeFile(vault, before);
      chmod(vault.c_str(), 0640);
      if (team) {
        if (chown(folder.c_str(), kMemberA.uid, kTeam) != 0 || chmod(folder.c_str(), 02770) != 0 ||
            chown(path.c_str(), kMemberA.uid, kTeam) != 0 || chmod(path.c_str(), 0660) != 0) {
          _exit(3);
        }
      } else if (c.mount != kRamfs &&
                 mount(vault.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        noMounts("mounting the vault over its name");
      }
      if (c.mount == kFullExt4Folder) {
        struct statvfs fs;
        if (statvfs(folder.c_str(), &fs) != 0) _exit(5);
        writeFile(folder + "/filler", std::string(fs.f_bavail * fs.f_frsize - (60 << 10), 'F'));
      }
      struct stat was, now;
      stat(path.c_str(), &was);
      const bool replaced = runInChild([&] {
                              if (team && dropPrivileges(kMemberB) != nullptr) _exit(4);
                              _exit(VaultFile::replace(path, after) ? 0 : 3);
                            }).status == 0;
      stat(path.c_str(), &now);
      const std::string text = readFile(path);
      const bool part =
          !text.empty() && text.size() < after.size() && after.compare(0, text.size(), text) == 0;
      std::printf("%s; content %s; ", replaced ? "replaced" : "refused",
                  text == after    ? "new"
                  : text == before ? "old"
                  : part           ? "part of new"
                                   : "other");
      // A refused save may leave a page of the file system's own bookkeeping.
      if (!replaced) {
        std::printf("%s; ", (now.st_blocks - was.st_blocks) * 512 < 4096 ? "no room taken"
                                                                          : "room taken");
      }
      std::printf("mode %o; %s inode; ", static_cast<unsigned>(fileMode(path)),
                  was.st_ino == now.st_ino ? "same" : "another");
      std::printf("%s; entries", umount(path.c_str()) == 0 ? "mounted" : "not mounted");
      for (const std::string& entry : directoryEntries(folder)) {
        const bool copy =
            entry.compare(0, 10, ".tessivar-") == 0 && readFile(folder + "/" + entry) == after;
        std::printf(" %s", copy ? "(a copy of the new text)" : entry.c_str());
      }
      if (c.mount == kFullExt4Folder) umount2(folder.c_str(), MNT_DETACH);
    });
    if (child.status == kNoMounts) {
      skipped += std::string(c.label) + ": " + child.output + "; ";
      continue;
    }
    EXPECT_EQ(0, child.status) << c.label;
    EXPECT_EQ(c.outcome, child.output) << c.label;
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows without their mounts: " << skipped;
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

// What the link names stays as it was. A FIFO that has a reader and a
// device both open for writing, yet neither is a regular file to replace;
// the device is made in the scratch directory, so that no real one is ever
// at stake.
TEST(VaultFileTest, ReplaceRefusesLinksThatNameNoRegularFile) {
  struct Case {
    const char* label;
    const char* link;
    int (*make)(const char* path);  // makes what the link names, or null
    bool reader;                    // the test holds it open for reading
  } cases[] = {
      {"a loop", "v.dat", nullptr, false},
      {"a directory", "named", [](const char* path) { return mkdir(path, 0700); }, false},
      {"a FIFO", "named", [](const char* path) { return mkfifo(path, 0600); }, false},
      {"a FIFO that has a reader", "named", [](const char* path) { return mkfifo(path, 0600); },
       true},
      {"a character device (as /dev/null)", "named",
       [](const char* path) { return mknod(path, S_IFCHR | 0600, makedev(1, 3)); }, false},
      {"into a missing directory", "missing/v.dat", nullptr, false},
  };
  std::string skipped;  // why a case could not be set up
  for (const Case& c : cases) {
    TempDir dir;
    const std::string named = dir.file("named");
    struct stat made {};
    if (c.make != nullptr) {
      const int result = c.make(named.c_str());
      if (result != 0 && errno == EPERM) {
        skipped += std::string(c.label) + ": " + strerror(errno) + "; ";
        continue;
      }
      ASSERT_EQ(0, result) << c.label;
      ASSERT_EQ(0, lstat(named.c_str(), &made)) << c.label;
    }
    ASSERT_EQ(0, symlink(c.link, dir.file("v.dat").c_str())) << c.label;
    const Entries before = directoryEntries(dir.path());
    const int reader = c.reader ? open(named.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(c.reader, reader >= 0) << c.label << ": no reader: " << strerror(errno);
    ChildOutcome child = runInChild([&] {
      alarm(10);  // a FIFO that blocks ends the child with a signal
      _exit(VaultFile::replace(dir.file("v.dat"), "NEW") ? 2 : 0);
    });
    if (reader >= 0) close(reader);
    EXPECT_EQ(0, child.status) << c.label;
    EXPECT_EQ(before, directoryEntries(dir.path())) << c.label;
    char text[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(strlen(c.link)),
              readlink(dir.file("v.dat").c_str(), text, sizeof text - 1))
        << c.label;
    if (c.make != nullptr) {
      struct stat now {};
      EXPECT_EQ(0, lstat(named.c_str(), &now)) << c.label;
      EXPECT_EQ(made.st_ino, now.st_ino) << c.label << ": replaced";
      EXPECT_EQ(made.st_mode & S_IFMT, now.st_mode & S_IFMT) << c.label << ": of another type";
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "cases that need privileges to set up: " << skipped;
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

// Signals that arrive while the temporary file exists act only once the
// save is done: stopped in that window, the child gets the signal, and must
// end by it with the new file in place and no temporary file left. Run as
// nobody on a vault of group root (`intoFile`), the save writes into the
// vault file after its copy, and the window holds both writes.
void checkSignalsLeaveNoTemporaryFile(bool intoFile) {
  const std::string content(64 << 20, 'A');
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    bool landed = false;
    for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
      TempDir dir;
      const std::string path = dir.file("v.dat");
      writeFile(path, "OLD");
      if (intoFile) {
        ASSERT_EQ(0, chown(dir.path().c_str(), nobody().uid, nobody().gid));
        ASSERT_EQ(0, chown(path.c_str(), nobody().uid, 0));
      }
      const std::string identity = fileIdentity(path);
      DirectoryWatch watch(dir.path(), IN_CREATE);
      const pid_t pid = forkChild([&] {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (intoFile) becomeNobody();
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
      if (intoFile) {
        EXPECT_EQ(identity, fileIdentity(path)) << "attempt " << attempt;
      }
      if (landed) {
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "attempt " << attempt;
        EXPECT_EQ(content, now) << "the held signal must not cut the save short";
      }
    }
    EXPECT_TRUE(landed) << "no signal arrived while the temporary file existed";
  }
}

TEST(VaultFileTest, SignalsDuringReplaceLeaveNoTemporaryFile) {
  checkSignalsLeaveNoTemporaryFile(false);
}

TEST(VaultFileTest, SignalsDuringAWriteIntoTheFileLeaveNoTemporaryFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a vault of a group not the saver's";
  checkSignalsLeaveNoTemporaryFile(true);
}

}  // namespace
