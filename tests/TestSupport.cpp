/*
 * Implements the test helpers: scoped temporary and working directories, shell commands run
 * through popen, whole-file input and output, and process control for tests that must end the
 * process or drop privileges. runInChild and forkChild both flush the stdio buffers before fork,
 * and both turn an exception escaping the body into exit status 126. runInChild also points the
 * child's standard output at a pipe that the parent drains before waiting. becomeNobody and
 * limitAddressSpace end the process on failure, so they suit a child made by those. DirectoryWatch
 * pairs an inotify descriptor with poll to learn of file creation.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and mkdtemp rewrites the six trailing X's in
  // place.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessivar-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Undo permission changes a test may have made, then remove everything.
  runCommand("chmod -R u+rwx " + shellQuote(path_) + " 2>/dev/null; rm -rf " +
             shellQuote(path_));
}

WorkingDirectory::WorkingDirectory(const std::string& path) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
  saved_ = buffer;
  if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
}

WorkingDirectory::~WorkingDirectory() {
  if (chdir(saved_.c_str()) != 0) std::perror("chdir");
}

std::string runCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int raw = pclose(pipe);
  // A child ended by a signal has no exit status and reports -1.
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot stand inside single quotes, so the quoted run is closed, an escaped quote
      // is added, and the run is reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &st) == 0;
}

ChildOutcome runInChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Anything still buffered would otherwise be written a second time by the
  // child, into the pipe.
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    // Status 125 marks a failed redirection, apart from 126 for an exception.
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(125);
    close(fds[1]);
    // An exception must not carry the child back into the test runner.
    try {
      body();
    } catch (...) {
      _exit(126);
    }
    // _exit skips the stdio flush at exit, so output still buffered would be lost without these
    // flushes.
    std::cout.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome outcome{-1, std::string()};
  char buffer[4096];
  ssize_t n;
  // End of file comes only when every write end is closed, which is why the parent closed its copy
  // first.
  while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int raw = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("opendir failed: " + path);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int fileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return static_cast<int>(st.st_mode & 07777);
}

Nobody nobody() {
  const struct passwd* entry = getpwnam("nobody");
  if (entry == nullptr) throw std::runtime_error("no user nobody");
  return Nobody{entry->pw_uid, entry->pw_gid};
}

bool becomeNobody() {
  if (geteuid() != 0) return false;
  const Nobody user = nobody();
  // Groups must change before the user id, since a process that is no longer root cannot change
  // its groups.
  if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
      setresuid(user.uid, user.uid, user.uid) != 0) {
    _exit(125);
  }
  return true;
}

pid_t forkChild(const std::function<void()>& body) {
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      _exit(126);
    }
    _exit(0);
  }
  return pid;
}

void limitAddressSpace(size_t extra) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t used = 0;
  while (std::getline(status, line)) {
    // The value is in kB: "VmSize:  2048 kB" gives 2048 * 1024 = 2097152 bytes, as stoul skips the
    // blanks and stops at " kB".
    if (line.compare(0, 7, "VmSize:") == 0) used = std::stoul(line.substr(7)) * 1024;
  }
  if (used == 0) _exit(124);
  const struct rlimit limit = {used + extra, used + extra};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
}

DirectoryWatch::DirectoryWatch(const std::string& directory)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || inotify_add_watch(fd_, directory.c_str(), IN_CREATE) < 0) {
    throw std::runtime_error("inotify on " + directory);
  }
}

DirectoryWatch::~DirectoryWatch() { close(fd_); }

bool DirectoryWatch::waitForCreate(std::chrono::milliseconds timeout) {
  struct pollfd ready = {fd_, POLLIN, 0};
  // Both a timeout (0) and a poll error (negative) give false.
  if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
  alignas(struct inotify_event) char buffer[4096];
  // All pending events are drained, so the next wait sees only new creations.
  while (read(fd_, buffer, sizeof buffer) > 0) {
  }
  return true;
}
