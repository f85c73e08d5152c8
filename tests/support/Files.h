#ifndef TESSIVAR_TESTS_SUPPORT_FILES_H
#define TESSIVAR_TESTS_SUPPORT_FILES_H

// Files and directories for tests: scratch directories, whole-file reading
// and writing, listings.

#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at
// the end of its lifetime, whatever permissions a test left on it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a directory the working directory for its lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string saved_;
};

// Whole-file helpers; readFile gives "" for a missing file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Whether the name exists, as anything (a dangling link included).
bool fileExists(const std::string& path);
// Creates directory `path`; its parent must exist.
void makeDirectory(const std::string& path);

// The last component of `path`.
std::string lastComponent(const std::string& path);

// The names in directory `path`, "." and ".." left out, sorted.
std::vector<std::string> directoryEntries(const std::string& path);

// The permission bits (07777) of `path`, or -1 when it cannot be examined.
int fileMode(const std::string& path);

// What a file keeps when it is written into rather than replaced: its owner,
// group, permission bits, inode and number of hard links, as one line of
// text; or why `path` cannot be examined.
std::string fileIdentity(const std::string& path);

#endif  // TESSIVAR_TESTS_SUPPORT_FILES_H
