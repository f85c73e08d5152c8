#include "vault/VaultFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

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
  if (access("/proc/self/mem", F_OK) == 0) {
    ASSERT_EQ(0, symlink("/proc/self/mem", dir.file("io-error.dat").c_str()));
    EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("io-error.dat"), content))
        << "an I/O error";
  }

  // A sysfs file states a size of a page but gives only a few bytes: a short
  // read.
  const char kShort[] = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(kShort, &st) == 0 && static_cast<size_t>(st.st_size) > readFile(kShort).size()) {
    ASSERT_EQ(0, symlink(kShort, dir.file("short.dat").c_str()));
    EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("short.dat"), content))
        << "a short read";
  }

  // Without permission to read (only where permissions bind: not as root).
  if (geteuid() != 0) {
    writeFile(dir.file("locked.dat"), "ABCD");
    ASSERT_EQ(0, chmod(dir.file("locked.dat").c_str(), 0));
    EXPECT_EQ(VaultFile::Unreadable, VaultFile::readWhole(dir.file("locked.dat"), content))
        << "no permission";
  }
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
      {"longer text", "C", std::string(5000, 'D'), 0400},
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
  // A directory where the file should be: the rename cannot replace it.
  ASSERT_EQ(0, mkdir(dir.file("v.dat").c_str(), 0755));
  writeFile(dir.file("v.dat/inside"), "x");
  EXPECT_FALSE(VaultFile::replace(dir.file("v.dat"), "ABC"));
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
  EXPECT_EQ(Entries({"inside"}), directoryEntries(dir.file("v.dat")));
  EXPECT_EQ(0755, fileMode(dir.file("v.dat")));

  // A directory that does not exist: not even the temporary file is made.
  EXPECT_FALSE(VaultFile::replace(dir.file("absent/v.dat"), "ABC"));
  EXPECT_EQ(Entries({"v.dat"}), directoryEntries(dir.path()));
}

}  // namespace
