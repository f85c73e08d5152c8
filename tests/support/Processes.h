#ifndef TESSIVAR_TESTS_SUPPORT_PROCESSES_H
#define TESSIVAR_TESTS_SUPPORT_PROCESSES_H

// Child processes for tests: code that ends the process run in a fork,
// programs started with their streams on files, privileges and limits that
// only a child may change, and a watch on a directory.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Files.h"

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

// Forks a child that runs `body` and then ends with status 0 (126 if it
// throws); returns its process id for the caller to wait for.
pid_t forkChild(const std::function<void()>& body);

// A user and group id: those of the user "nobody", or of an account that a
// test makes up.
struct Nobody {
  uid_t uid;
  gid_t gid;
};
Nobody nobody();

// Three members of a team that shares a folder, made up (no account of the
// machine needs these ids): the team's group is their primary group.
extern const gid_t kTeam;
extern const Nobody kMemberA, kMemberB, kMemberC;

// In a child process: gives up root's privileges for those of `user`: the
// supplementary groups, the group, then the user. Returns nullptr, or the
// name of the call that failed, errno telling why. Async-signal-safe.
const char* dropPrivileges(const Nobody& user);

// In a child process: gives up root's privileges for those of "nobody", so
// that permissions bind. Returns false, changing nothing, when the process is
// not root; when the change fails, says which call failed and why on
// standard error and ends the process with status 125.
bool becomeNobody();

// What a child tells its parent, between fork and exec, about a step of its
// setup that failed. Made before the fork; the child reports with fail(), the
// parent reads with outcome(). The pipe closes on exec, so a child that
// reaches its program reports nothing.
class SetupReport {
 public:
  SetupReport();
  ~SetupReport();
  SetupReport(const SetupReport&) = delete;
  SetupReport& operator=(const SetupReport&) = delete;

  // In the child: reports that `step` failed, with errno, and ends the child
  // with status 127. Async-signal-safe.
  [[noreturn]] void fail(const char* step);

  // In the parent: waits until the child has started its program or ended,
  // and returns "<step>: <reason>" for a step that it reported failed, ""
  // otherwise.
  std::string outcome();

 private:
  int fds_[2];
};

// A copy of program `path` in a scratch directory of its own that every user
// may enter (the directory and the program of mode 0755), so that another
// user can run it wherever the build tree lies and whatever its permissions;
// removed at the end of its lifetime.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& path);
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// In a child process: limits its address space to what it uses now and
// `extra` bytes more, so that a larger allocation fails. When it cannot, says
// why on standard error and ends the process with status 124.
void limitAddressSpace(size_t extra);

// Runs `command` through /bin/sh and returns its standard output; `status`
// receives the exit status (or -1 when it did not exit normally).
std::string runCommand(const std::string& command, int* status = nullptr);

// Quotes `text` for /bin/sh.
std::string shellQuote(const std::string& text);

// A resource limit for a started program: setrlimit(resource, {value, value}).
struct Limit {
  int resource;  // RLIMIT_*
  rlim_t value;  // both the soft and the hard limit
};

// Starts `program` (searched in PATH when it has no slash) with `arguments`
// in working directory `directory`, its standard input, output and error on
// the named files (the output files are created or truncated), under
// `limits`, and as `user` when one is given (the caller being root; the
// files are opened before privileges are dropped). Returns the child's
// process id once the program has started; throws, naming the step and the
// reason, when the child cannot get that far.
pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, const std::string& stdinPath,
                   const std::string& stdoutPath, const std::string& stderrPath,
                   const std::vector<Limit>& limits = {}, const Nobody* user = nullptr);

// How a child ended: its exit status, or minus the number of the signal that
// ended it.
int waitForProcess(pid_t pid);
// Waits for any child to end: returns its process id and sets `status` as
// waitForProcess does.
pid_t waitForAnyProcess(int& status);

// A finished run of a program.
struct RunResult {
  int status;  // as waitForProcess
  std::string out;
  std::string err;
};

// Runs `program` to its end in `directory` with `input` as its standard
// input, under `limits` and as `user` (see startProcess); the streams pass
// through files in a scratch directory of its own.
RunResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input,
                     const std::vector<Limit>& limits = {}, const Nobody* user = nullptr);

// One of several runs of a program, each in a working directory of its own
// that holds one file: that file's content, the run's standard input and
// its limits.
struct FileRun {
  std::string content;
  std::string input;
  std::vector<Limit> limits;
};

// What such a run left: how it ended, the file afterwards ("" when it is
// gone) and the names in its working directory.
struct FileRunOutcome {
  RunResult run;
  std::string fileAfter;
  std::vector<std::string> entries;
};

// Runs `program` once for each of `runs`, several at a time (as many as the
// machine has cores, from 2 to 8), each in a new working directory holding
// the file `fileName`; the outcomes in the order of `runs`.
std::vector<FileRunOutcome> runEachOnFile(const std::string& program, const std::string& fileName,
                                          const std::vector<FileRun>& runs);

// Watches a directory for events (of inotify) on the files in it.
class DirectoryWatch {
 public:
  DirectoryWatch(const std::string& directory, uint32_t events);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Waits up to `timeout` for one of `events` on a file whose name begins
  // with `prefix`; events that do not match are dropped.
  bool waitFor(uint32_t events, const std::string& prefix, std::chrono::milliseconds timeout);

 private:
  int fd_;
};

#endif  // TESSIVAR_TESTS_SUPPORT_PROCESSES_H
