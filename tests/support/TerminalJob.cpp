#include "TerminalJob.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace {

const std::chrono::minutes kTimeout(1);

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` has something to read; false if it has nothing by
// `deadline`.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    const int got = ::poll(&ready, 1, millisecondsUntil(deadline));
    if (got > 0) return true;
    if (got == 0) return false;
    if (errno != EINTR) throw systemError("poll");
  }
}

// In the program's child, after fork: says on the terminal which step
// failed, and ends the child with status 127.
[[noreturn]] void failed(int tty, const char* step) {
  const ssize_t written = ::write(tty, step, std::strlen(step));
  (void)written;
  ::_exit(127);
}

// In the program's child: takes the foreground of terminal `tty` for a
// process group of its own, as a shell's job, and starts `program` there
// in `directory`, its standard streams on the terminal. Async-signal-safe.
[[noreturn]] void startJob(int tty, const char* program, const char* directory) {
  if (::setpgid(0, 0) != 0) failed(tty, "setpgid\r\n");
  // A process of the background may take the foreground only with SIGTTOU
  // blocked.
  sigset_t ttou, none;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigemptyset(&none);
  ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
  if (::tcsetpgrp(tty, ::getpid()) != 0) failed(tty, "tcsetpgrp\r\n");
  // A job starts with these signals at their defaults, whatever the test
  // runner inherited, and with none blocked.
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(signal, SIG_DFL);
  }
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(tty, stream) < 0) failed(tty, "dup2\r\n");
  }
  if (tty > STDERR_FILENO) ::close(tty);
  if (::chdir(directory) != 0) failed(STDERR_FILENO, "chdir\r\n");
  ::execl(program, program, static_cast<char*>(nullptr));
  failed(STDERR_FILENO, "exec\r\n");
}

// In the session leader, after fork: makes terminal `slave` its controlling
// terminal, forks the program's job and writes to `reports` first the
// program's process id (or -1 when it cannot start one), then each raw
// status that waitpid reports, until the program has ended. Async-signal-
// safe.
[[noreturn]] void leadSession(const char* slave, const char* program, const char* directory,
                              int reports) {
  pid_t pid = -1;
  int tty = -1;
  if (::setsid() >= 0) tty = ::open(slave, O_RDWR);
  if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) == 0) pid = ::fork();
  if (pid == 0) startJob(tty, program, directory);
  // Set here too, as shells do, so that it holds whichever process runs first.
  if (pid > 0) ::setpgid(pid, pid);
  if (::write(reports, &pid, sizeof pid) != sizeof pid || pid < 0) ::_exit(1);
  for (;;) {
    int raw = 0;
    if (::waitpid(pid, &raw, WUNTRACED | WCONTINUED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if (::write(reports, &raw, sizeof raw) != sizeof raw) ::_exit(1);
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) ::_exit(0);
  }
}

}  // namespace

std::string TerminalJob::unavailable() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  std::string why;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
    why = std::string("no slave side for a pseudo-terminal: ") + std::strerror(errno);
  }
  ::close(master);
  return why;
}

TerminalJob::TerminalJob(const std::string& program, const std::string& directory)
    : master_(-1), slave_(-1), reports_(-1), leader_(-1), pid_(-1), ended_(false) {
  try {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw systemError("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw systemError("grantpt");
    const char* name = ::ptsname(master_);
    if (name == nullptr) throw systemError("ptsname");
    const std::string slave = name;
    slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw systemError("open " + slave);
    if (::fcntl(master_, F_SETFL, O_NONBLOCK) != 0) throw systemError("fcntl");
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) throw systemError("pipe2");
    reports_ = reports[0];
    // Anything still buffered would otherwise be written by a child too.
    std::cout.flush();
    std::fflush(nullptr);
    leader_ = ::fork();
    if (leader_ == 0) leadSession(slave.c_str(), program.c_str(), directory.c_str(), reports[1]);
    ::close(reports[1]);
    if (leader_ < 0) throw systemError("fork");
    if (!readReport(pid_) || pid_ < 0) {
      throw std::runtime_error("the session leader could not start a job at " + slave);
    }
  } catch (...) {
    stop();
    throw;
  }
}

TerminalJob::~TerminalJob() { stop(); }

void TerminalJob::stop() {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
  if (leader_ > 0) {
    int raw;
    while (::waitpid(leader_, &raw, 0) < 0 && errno == EINTR) {
    }
    leader_ = -1;
  }
  for (int* fd : {&master_, &slave_, &reports_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void TerminalJob::type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno != EINTR && errno != EAGAIN) throw systemError("typing at the terminal");
    if (n > 0) done += static_cast<size_t>(n);
  }
}

void TerminalJob::readScreen() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      screen_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno == EAGAIN || errno == EIO) {
      return;
    } else if (errno != EINTR) {
      throw systemError("reading the terminal");
    }
  }
}

bool TerminalJob::waitForScreen(size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  for (;;) {
    readScreen();
    if (screen_.size() >= size) return true;
    if (!readable(master_, deadline)) return false;
  }
}

struct termios TerminalJob::settings() const {
  struct termios now;
  if (::tcgetattr(slave_, &now) != 0) throw systemError("tcgetattr");
  return now;
}

bool TerminalJob::waitForSettings(const std::function<bool(const struct termios&)>& holds) const {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!holds(settings())) {
    // Nothing announces a change of the settings: look again shortly,
    // unless the program has stopped or ended meanwhile.
    if (stateReported() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool TerminalJob::stateReported() const {
  return readable(reports_, std::chrono::steady_clock::now());
}

bool TerminalJob::nextState(int& status) {
  if (!readReport(status)) return false;
  if (WIFEXITED(status) || WIFSIGNALED(status)) ended_ = true;
  return true;
}

template <typename T>
bool TerminalJob::readReport(T& value) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  char* into = reinterpret_cast<char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    if (!readable(reports_, deadline)) return false;
    const ssize_t n = ::read(reports_, into + got, sizeof value - got);
    if (n == 0) return false;
    if (n < 0 && errno != EINTR) throw systemError("reading the session leader's report");
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}
