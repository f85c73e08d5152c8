// VaultPath::resolve held against the kernel's own walk, on names relative
// to the working folder as the program gives them and on names that a
// link's text or the user may bring.

#include "vault/VaultPath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "Processes.h"

namespace {

// How a row is held against the kernel.
enum Check {
  kAsStat,    // the name reaches the file that stat reaches
  kAsCreate,  // the last component does not exist: the kernel's creating open
              // makes the file at the target that resolve gives
};

struct Row {
  const char* label;
  std::string name;
  int error = 0;  // what the kernel and resolve give: 0, or the errno
  Check check = kAsStat;
  std::string target = "";  // kAsCreate: the target that resolve gives
  bool inRoot = false;      // walked from "/" in a child whose root is the scratch tree
};

// The status of a child that could not change its root; its output says why.
const int kNoChroot = 77;

std::string fileId(const struct stat& st) {
  return "device " + std::to_string(st.st_dev) + " inode " + std::to_string(st.st_ino);
}

std::string failure(int error) { return error == 0 ? "a file" : std::strerror(error); }

// Why `target` is no name of the file `expected` with no link in it, or ""
// when it is one.
std::string wrongTarget(const std::string& target, const struct stat& expected) {
  for (std::string::size_type slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    struct stat st;
    if (lstat(target.substr(0, slash).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return "target " + target + " passes through a link";
    }
  }
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) return "target " + target + ": " + failure(errno);
  if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
    return "target " + target + " is " + fileId(st) + ", the kernel's " + fileId(expected);
  }
  return "";
}

// Why resolve, on `row`, differs from the kernel or from the row, or ""
// when all three agree.
std::string mismatch(const Row& row) {
  std::string target;
  const int error = VaultPath::resolve(row.name, target);
  struct stat st;
  int kernel = 0;
  if (row.check == kAsStat) {
    if (stat(row.name.c_str(), &st) != 0) kernel = errno;
  } else if (stat(row.name.c_str(), &st) == 0) {
    return "the name reaches a file already";
  } else {
    const int fd = open(row.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || fstat(fd, &st) != 0) kernel = errno;
    if (fd >= 0) close(fd);
  }
  const std::string call = row.check == kAsStat ? "stat" : "the creating open";
  if (kernel != row.error) {
    return call + " gives " + failure(kernel) + ", not " + failure(row.error);
  }
  const std::string gives = error != 0 ? failure(error) : "target " + target;
  if (error != kernel) return "resolve gives " + gives + ", " + call + " " + failure(kernel);
  if (error != 0) return "";
  if (row.check == kAsCreate && target != row.target) {
    return "resolve gives target " + target + ", not " + row.target;
  }
  return wrongTarget(target, st);
}

// Prints a line for each of `rows` (those with `inRoot` as given) on which
// resolve differs from the kernel.
void printMismatches(const std::vector<Row>& rows, bool inRoot) {
  for (const Row& row : rows) {
    if (row.inRoot != inRoot) continue;
    const std::string problem = mismatch(row);
    if (problem.empty()) continue;
    std::printf("%s (%s): %s\n", row.label, row.name.c_str(), problem.c_str());
  }
}

// In a child process: makes `folder` the root and the working folder, in a
// user namespace of its own where the user may not do so; ends the child
// with kNoChroot, saying why, where neither serves.
void changeRoot(const std::string& folder) {
  if (chroot(folder.c_str()) != 0) {
    const int direct = errno;
    if (unshare(CLONE_NEWUSER) != 0 || chroot(folder.c_str()) != 0) {
      std::printf("chroot: %s; in a user namespace: %s", std::strerror(direct),
                  std::strerror(errno));
      _exit(kNoChroot);
    }
  }
  if (chdir("/") != 0) _exit(3);
}

void makeLink(const std::string& text, const std::string& name) {
  if (symlink(text.c_str(), name.c_str()) != 0) {
    throw std::runtime_error("symlink " + name + ": " + std::strerror(errno));
  }
}

// The name walks through the same folders, files and links as the kernel
// does, the same number of links at most, and ends at the same file; a name
// that the kernel refuses, resolve refuses with the same error. A missing
// last component is a file still to be made: resolve gives its name, unless
// a trailing slash makes it a folder's. The working folder is top/work of a
// scratch tree; the rows in the root are walked from "/", in a child whose
// root is that tree.
TEST(VaultPathTest, ResolvesAsTheKernelWalks) {
  TempDir dir;
  const std::string work = dir.file("top/work");
  for (const char* folder : {"x", "top", "top/b", "top/x", "top/work", "top/work/elsewhere",
                             "top/work/deep", "top/work/deep/er"}) {
    makeDirectory(dir.file(folder));
  }
  for (const char* file : {"v.dat", "x/v", "top/b/v", "top/x/v", "top/work/v.dat",
                           "top/work/plain", "top/work/real.dat", "top/work/deep/v.dat",
                           "top/work/elsewhere/alice.dat"}) {
    writeFile(dir.file(file), file);
  }
  makeLink("elsewhere/alice.dat", work + "/alice.dat");
  makeLink("real.dat/", work + "/slash.dat");
  makeLink("elsewhere/", work + "/folder-slash");
  makeLink(dir.file("x/v"), work + "/absolute.dat");
  makeLink("deep/er", work + "/linked");
  makeLink("../work", work + "/up");
  makeLink("elsewhere/new.dat", work + "/dangling.dat");
  makeLink("elsewhere/new-folder.dat/", work + "/dangling-slash.dat");
  makeLink("top/b/v", dir.file("in-root.dat"));
  // c<n>.dat reaches elsewhere/alice.dat through n links.
  makeLink("elsewhere/alice.dat", work + "/c1.dat");
  for (int n = 2; n <= 41; ++n) {
    makeLink("c" + std::to_string(n - 1) + ".dat", work + "/c" + std::to_string(n) + ".dat");
  }
  const auto repeat = [](const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
  };
  // The scratch tree's absolute name, its first folder named twice over.
  const std::string::size_type second = dir.path().find('/', 1);
  const std::string absolute = dir.path().substr(0, second) + "/.." + dir.path();

  const std::vector<Row> rows = {
      {"a link in the working folder", "alice.dat"},
      {"a folder beside the working folder", "../b/v"},
      {"a folder two up", "../../x/v"},
      {"\".\" before \"..\"", "./../x/v"},
      {"\".\" and repeated slashes", "elsewhere/.//alice.dat"},
      {"absolute, \"..\" on the way", absolute + "/top/../top/b/v"},
      {"absolute, \"..\" of the root first", "/.." + dir.path() + "/top/b/v"},
      {"an absolute link", "absolute.dat"},
      {"\"..\" after a folder link", "linked/../v.dat"},
      {"a file taken as a folder before \"..\"", "plain/../v.dat", ENOTDIR},
      {"a file with a trailing slash", "plain/", ENOTDIR},
      {"a file followed by \".\"", "plain/.", ENOTDIR},
      {"a link whose text ends in a slash, to a file", "slash.dat", ENOTDIR},
      {"a link whose text ends in a slash, to a folder", "folder-slash/alice.dat"},
      {"a missing folder on the way", "missing/v.dat", ENOENT},
      {"a chain of 40 links", "c40.dat"},
      {"a chain of 41 links", "c41.dat", ELOOP},
      {"20 folder links, then a chain of 20", repeat("up/", 20) + "c20.dat"},
      {"20 folder links, then a chain of 21", repeat("up/", 20) + "c21.dat", ELOOP},
      {"a new file in the working folder", "new.dat", 0, kAsCreate, "new.dat"},
      {"a new file beside the working folder", "../b/new.dat", 0, kAsCreate, "../b/new.dat"},
      {"a new file through a link", "dangling.dat", 0, kAsCreate, "elsewhere/new.dat"},
      {"a new name with a trailing slash", "new-folder.dat/", EISDIR, kAsCreate},
      {"a new name with a trailing slash, through a link", "dangling-slash.dat", EISDIR,
       kAsCreate},
      {"a vault in the root", "v.dat", 0, kAsStat, "", true},
      {"a link in the root", "in-root.dat", 0, kAsStat, "", true},
      {"\"..\" of the root", "../v.dat", 0, kAsStat, "", true},
      {"\"..\" of the root, absolute", "/../v.dat", 0, kAsStat, "", true},
      {"absolute, \"..\" back to the root", "/top/../v.dat", 0, kAsStat, "", true},
      {"a new file in the root", "new.dat", 0, kAsCreate, "new.dat", true},
      {"a new file in the root, absolute", "/top/../other.dat", 0, kAsCreate, "/other.dat", true},
  };

  const ChildOutcome walked = runInChild([&] {
    if (chdir(work.c_str()) != 0) _exit(3);
    printMismatches(rows, false);
  });
  EXPECT_EQ(0, walked.status);
  EXPECT_EQ("", walked.output);

  const ChildOutcome inRoot = runInChild([&] {
    changeRoot(dir.path());
    printMismatches(rows, true);
  });
  if (inRoot.status == kNoChroot) GTEST_SKIP() << "the rows in the root: " << inRoot.output;
  EXPECT_EQ(0, inRoot.status);
  EXPECT_EQ("", inRoot.output) << "in the root";
}

}  // namespace
