#ifndef TESSIVAR_TESTS_TESTSUPPORT_H
#define TESSIVAR_TESTS_TESTSUPPORT_H

#include <iostream>
#include <sstream>
#include <string>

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

#endif  // TESSIVAR_TESTS_TESTSUPPORT_H
