/*
 * Process helpers for tests: running a C++ body or an external program in a child, waiting for it,
 * and collecting its output and status. startProcess forks, then sets up the child's standard
 * streams, user, directory and resource limits before exec. A SetupReport pipe carries any failed
 * step back, so the parent throws instead of seeing a silent exit. runProcess and runEachOnFile
 * build on it with scratch files, the latter keeping several children running at once. runInChild
 * and forkChild run a function in the child instead of a program.
 */
#include "Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

#include "Files.h"

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

int statusOf(int raw) {
  // A child killed by signal 9 gives -9, so a signal can never be mistaken for an exit code.
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return WEXITSTATUS(raw);
}

// Anything still buffered would otherwise be written a second time by a
// child.
void flushAll() {
  std::cout.flush();
  std::fflush(nullptr);
}

}  // namespace

ChildOutcome runInChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw systemError("pipe");
  flushAll();
  pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    ::close(fds[0]);
    // Standard output now goes into the pipe, which the parent reads until every write end is
    // closed.
    if (::dup2(fds[1], STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "runInChild: dup2: %s\n", std::strerror(errno));
      ::_exit(125);
    }
    ::close(fds[1]);
    // An exception must not carry the child back into the test runner.
    try {
      body();
    } catch (...) {
      ::_exit(126);
    }
    // _exit skips the usual stream cleanup, so anything the body buffered must be flushed into the
    // pipe first.
    flushAll();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildOutcome outcome{-1, std::string()};
  char buffer[4096];
  ssize_t n;
  // The pipe is read to end of file before waiting. A child that writes more than the pipe holds
  // therefore never blocks forever. End of file comes once every holder of the write end has
  // closed it or exited.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  // Unlike statusOf, a signal gives -1 here. Exit code 125 marks a failed dup2 and 126 an
  // exception from body.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

pid_t forkChild(const std::function<void()>& body) {
  flushAll();
  pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(126);
    }
    ::_exit(0);
  }
  // The parent must reap this pid itself, for example with waitForProcess.
  return pid;
}

Nobody nobody() {
  const struct passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) throw std::runtime_error("no user nobody");
  return Nobody{entry->pw_uid, entry->pw_gid};
}

const gid_t kTeam = 61000;
const Nobody kMemberA = {61001, kTeam}, kMemberB = {61002, kTeam}, kMemberC = {61003, kTeam};

const char* dropPrivileges(const Nobody& user) {
  // Supplementary groups and the group ids are changed while still root, because setresuid gives
  // up the right to change them. Setting all three user ids leaves no saved id to regain root
  // with.
  if (::setgroups(0, nullptr) != 0) return "setgroups";
  if (::setresgid(user.gid, user.gid, user.gid) != 0) return "setresgid";
  if (::setresuid(user.uid, user.uid, user.uid) != 0) return "setresuid";
  return nullptr;
}

bool becomeNobody() {
  // Without root there is nothing to drop, and the caller learns this from the false result.
  if (::geteuid() != 0) return false;
  const Nobody user = nobody();
  if (const char* failed = dropPrivileges(user)) {
    std::fprintf(stderr, "becomeNobody: %s: %s\n", failed, std::strerror(errno));
    ::_exit(125);
  }
  return true;
}

SetupReport::SetupReport() {
  // O_CLOEXEC closes both ends at a successful exec. An empty report therefore means the child
  // reached exec; a report means a step failed before or at exec.
  if (::pipe2(fds_, O_CLOEXEC) != 0) throw systemError("pipe2");
}

SetupReport::~SetupReport() {
  for (int fd : fds_) {
    // The write end is already -1 once outcome() has closed it.
    if (fd >= 0) ::close(fd);
  }
}

void SetupReport::fail(const char* step) {
  // errno, then the step's name: one write, which a pipe keeps whole.
  const int error = errno;
  char message[256];
  std::memcpy(message, &error, sizeof error);
  size_t size = sizeof error;
  while (*step != '\0' && size < sizeof message) message[size++] = *step++;
  const ssize_t written = ::write(fds_[1], message, size);
  (void)written;
  ::_exit(127);
}

std::string SetupReport::outcome() {
  ::close(fds_[1]);
  fds_[1] = -1;
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds_[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("reading the report of a child");
    }
    report.append(buffer, static_cast<size_t>(n));
  }
  if (report.empty()) return "";
  int error = 0;
  // A report no longer than the errno bytes holds no step name.
  if (report.size() <= sizeof error) return "a report cut short";
  std::memcpy(&error, report.data(), sizeof error);
  return report.substr(sizeof error) + ": " + std::strerror(error);
}

// Copies the program into a fresh directory and makes both the copy and the directory mode 0755,
// so another user can run it.
ProgramCopy::ProgramCopy(const std::string& path) : path_(dir_.file("program")) {
  const std::string program = readFile(path);
  if (program.empty()) throw std::runtime_error("no program at " + path);
  writeFile(path_, program);
  if (::chmod(path_.c_str(), 0755) != 0) throw systemError("chmod " + path_);
  if (::chmod(dir_.path().c_str(), 0755) != 0) throw systemError("chmod " + dir_.path());
}

void limitAddressSpace(size_t extra) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t used = 0;
  while (std::getline(status, line)) {
    // VmSize is given in kB. "VmSize:  10240 kB" gives 10485760 bytes, because stoul skips the
    // leading blanks and stops at " kB".
    if (line.compare(0, 7, "VmSize:") == 0) used = std::stoul(line.substr(7)) * 1024;
  }
  if (used == 0) {
    std::fputs("limitAddressSpace: no VmSize in /proc/self/status\n", stderr);
    ::_exit(124);
  }
  // The soft and hard limits are both set to the current size plus extra. The process can then map
  // at most extra more bytes, and without privilege it cannot raise the hard limit again.
  const struct rlimit limit = {used + extra, used + extra};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::fprintf(stderr, "limitAddressSpace: setrlimit: %s\n", std::strerror(errno));
    ::_exit(124);
  }
}

std::string runCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw systemError("popen " + command);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int raw = ::pclose(pipe);
  // The shell's exit code, or -1 when it did not exit normally.
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes only the quote itself is special. So each quote closes the quoting,
      // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, const std::string& stdinPath,
                   const std::string& stdoutPath, const std::string& stderrPath,
                   const std::vector<Limit>& limits, const Nobody* user) {
  // argv points into program and arguments, which stay alive until exec; execvp needs the closing
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // The names of the steps, made here: the child may not allocate.
  const std::string openIn = "open " + stdinPath, openOut = "open " + stdoutPath,
                    openErr = "open " + stderrPath, changeDirectory = "chdir " + directory,
                    exec = "exec " + program;
  std::vector<std::string> setLimits;
  for (const Limit& limit : limits) {
    setLimits.push_back("setrlimit " + std::to_string(limit.resource) + " to " +
                        std::to_string(limit.value));
  }

  SetupReport report;
  flushAll();
  pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    // In the child only async-signal-safe calls until exec.
    const int in = ::open(stdinPath.c_str(), O_RDONLY);
    // fail never returns: it writes the report and exits with 127.
    if (in < 0) report.fail(openIn.c_str());
    const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) report.fail(openOut.c_str());
    const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0) report.fail(openErr.c_str());
    if (::dup2(in, STDIN_FILENO) < 0) report.fail("dup2 standard input");
    if (::dup2(out, STDOUT_FILENO) < 0) report.fail("dup2 standard output");
    if (::dup2(err, STDERR_FILENO) < 0) report.fail("dup2 standard error");
    if (user != nullptr) {
      // Privileges are dropped after the three files are opened, so those descriptors stay usable.
      // The chdir after it must then be allowed for the new user.
      if (const char* failed = dropPrivileges(*user)) report.fail(failed);
    }
    if (::chdir(directory.c_str()) != 0) report.fail(changeDirectory.c_str());
    // Limits are set after privileges are dropped; lowering a limit needs no privilege.
    for (size_t i = 0; i < limits.size(); ++i) {
      const struct rlimit value = {limits[i].value, limits[i].value};
      if (::setrlimit(limits[i].resource, &value) != 0) report.fail(setLimits[i].c_str());
    }
    ::execvp(program.c_str(), argv.data());
    // Reached only when execvp failed.
    report.fail(exec.c_str());
  }
  const std::string failed = report.outcome();
  if (!failed.empty()) {
    // The failed child is reaped before throwing, so it does not linger as a zombie.
    waitForProcess(pid);
    throw std::runtime_error("starting " + program + ": " + failed);
  }
  return pid;
}

int waitForProcess(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  return statusOf(raw);
}

pid_t waitForAnyProcess(int& status) {
  int raw = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &raw, 0)) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  status = statusOf(raw);
  return pid;
}

RunResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input,
                     const std::vector<Limit>& limits, const Nobody* user) {
  TempDir scratch;
  const std::string in = scratch.file("stdin"), out = scratch.file("stdout"),
                    err = scratch.file("stderr");
  writeFile(in, input);
  RunResult result;
  result.status =
      waitForProcess(startProcess(program, arguments, directory, in, out, err, limits, user));
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

std::vector<FileRunOutcome> runEachOnFile(const std::string& program, const std::string& fileName,
                                          const std::vector<FileRun>& runs) {
  TempDir scratch;
  // Keeps two to eight children running at once; hardware_concurrency may return 0, which is
  // raised to 2 here.
  const size_t parallel = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<FileRunOutcome> outcomes(runs.size());
  std::map<pid_t, size_t> running;
  size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < parallel) {
      // Each run gets a numbered directory. Its work subdirectory holds only the file, while
      // stdin, stdout and stderr sit beside it, so the listing of work shows only the file and
      // what the program made.
      const std::string dir = scratch.file(std::to_string(next));
      makeDirectory(dir);
      makeDirectory(dir + "/work");
      writeFile(dir + "/work/" + fileName, runs[next].content);
      writeFile(dir + "/stdin", runs[next].input);
      running[startProcess(program, {}, dir + "/work", dir + "/stdin", dir + "/stdout",
                           dir + "/stderr", runs[next].limits)] = next;
      ++next;
    }
    int status = 0;
    // Reaps any child of this process. running.at throws if that pid was not started by this loop.
    const pid_t pid = waitForAnyProcess(status);
    const size_t index = running.at(pid);
    running.erase(pid);
    const std::string dir = scratch.file(std::to_string(index));
    FileRunOutcome& outcome = outcomes[index];
    outcome.run.status = status;
    outcome.run.out = readFile(dir + "/stdout");
    outcome.run.err = readFile(dir + "/stderr");
    outcome.fileAfter = readFile(dir + "/work/" + fileName);
    outcome.entries = directoryEntries(dir + "/work");
  }
  return outcomes;
}

DirectoryWatch::DirectoryWatch(const std::string& directory, uint32_t events)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), events) < 0) {
    throw systemError("inotify on " + directory);
  }
}

DirectoryWatch::~DirectoryWatch() { ::close(fd_); }

bool DirectoryWatch::waitFor(uint32_t events, const std::string& prefix,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    alignas(struct inotify_event) char buffer[4096];
    ssize_t size;
    while ((size = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        if ((event->mask & events) != 0 && event->len > 0 &&
            std::string(event->name).compare(0, prefix.size(), prefix) == 0) {
          return true;
        }
        // Each event is followed by len bytes of name, padding included; the next event starts
        // right after them.
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed after each drain, so the whole call stops waiting at the
    // deadline.
    if (left.count() <= 0) return false;
    struct pollfd ready = {fd_, POLLIN, 0};
    // poll returning 0 for a timeout, or -1 for an error (EINTR included), ends the wait with
    // false.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
  }
}
