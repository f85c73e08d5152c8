#ifndef TESSIVAR_TESTS_TESTSUPPORT_H
#define TESSIVAR_TESTS_TESTSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cout into a buffer for its lifetime.
class CapturedStdout {
 public:
  CapturedStdout() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CapturedStdout() { std::cout.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its content at the
// end of its lifetime.
class TempDir {
 public:
  TempDir();
  ~TempDir();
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

 private:
  std::string saved_;
};

// Runs `command` through /bin/sh and returns its standard output; `status`
// receives the exit status (or -1 when it did not exit normally).
std::string runCommand(const std::string& command, int* status = nullptr);

// Quotes `text` for /bin/sh.
std::string shellQuote(const std::string& text);

// Whole-file helpers; readFile gives "" for a missing file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// What a child process did: its exit status (-1 when a signal ended it) and
// everything it wrote to standard output.
struct ChildOutcome {
  int status;
  std::string output;
};

// Runs `body` in a forked child whose standard output goes to a pipe that the
// parent drains; a `body` that returns ends the child with status 0, one that
// throws with status 126. This is how code that ends the process is exercised
// without ending the test run.
ChildOutcome runInChild(const std::function<void()>& body);

// The user "nobody": its user and group id.
struct Nobody {
  uid_t uid;
  gid_t gid;
};
Nobody nobody();

// In a child process: gives up root's privileges for those of "nobody", so
// that permissions bind. Returns false, changing nothing, when the process is
// not root; ends the process with status 125 when the change fails.
bool becomeNobody();

// Forks a child that runs `body` and must end the process itself; returns
// its process id for the caller to wait for.
pid_t forkChild(const std::function<void()>& body);

// In a child process: limits its address space to what it uses now and
// `extra` bytes more, so that a larger allocation fails.
void limitAddressSpace(size_t extra);

// Watches a directory for files created in it.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Waits up to `timeout` for a file to be created since the watch began or
  // the last wait; false when none was.
  bool waitForCreate(std::chrono::milliseconds timeout);

 private:
  int fd_;
};

// The names in directory `path`, "." and ".." left out, sorted.
std::vector<std::string> directoryEntries(const std::string& path);

// The permission bits (07777) of `path`, or -1 when it cannot be examined.
int fileMode(const std::string& path);

#endif  // TESSIVAR_TESTS_TESTSUPPORT_H
