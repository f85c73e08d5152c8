#include "TerminalJob.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

#include "Files.h"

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
// process group of its own, as a shell's job, and runs command `words`
// there in `directory`, its standard streams on the terminal but for
// standard output on file `output` if it is not "", its signals as `start`
// says. Async-signal-safe but for the search of the command's path.
[[noreturn]] void startJob(int tty, char* const* words, const char* directory,
                           const JobStart& start, const char* output) {
  if (::setpgid(0, 0) != 0) failed(tty, "setpgid\r\n");
  // A process of the background may take the foreground only with SIGTTOU
  // blocked.
  sigset_t ttou, none;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigemptyset(&none);
  ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
  if (::tcsetpgrp(tty, ::getpid()) != 0) failed(tty, "tcsetpgrp\r\n");
  // A job starts with every signal at its default, whatever the test runner
  // inherited (those that cannot be changed stay as they are), but for those
  // that the start ignores, and with none blocked.
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int signal : start.ignored) ::sigaction(signal, &action, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(tty, stream) < 0) failed(tty, "dup2\r\n");
  }
  if (tty > STDERR_FILENO) ::close(tty);
  if (output[0] != '\0') {
    const int file = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) failed(STDERR_FILENO, "output\r\n");
  }
  if (::chdir(directory) != 0) failed(STDERR_FILENO, "chdir\r\n");
  ::execvp(words[0], words);
  failed(STDERR_FILENO, "exec\r\n");
}

// The session leader's commands: continue the job in the foreground; give
// it the terminal only, which the leader acknowledges with the same byte.
const char kForeground = 'f';
const char kGiveTerminal = 'g';

// SIGCHLD in the session leader: only wakes its wait.
void childChanged(int) {}

// In the session leader, after fork: makes terminal `slave` its controlling
// terminal, forks the program's job and writes to `reports` first the
// program's process id (or -1 when it cannot start one), then each raw
// status that waitpid reports, until the program has ended. Like a shell, it
// takes the terminal back when the job stops, before it reports the stop,
// and gives it to the job again at the command kForeground from `commands`
// before it continues it; at kGiveTerminal it only gives it. The job runs
// command `words`. Async-signal-safe but for startJob's search of the path.
[[noreturn]] void leadSession(const char* slave, char* const* words, const char* directory,
                              const JobStart& start, const char* output, int reports,
                              int commands) {
  // SIGCHLD is taken only while the leader waits below, so that none is
  // missed between a look at the job and the wait; SIGTTOU stays blocked so
  // that the leader may take the terminal from the background.
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigaddset(&waiting, SIGTTOU);
  sigdelset(&waiting, SIGCHLD);
  struct sigaction wake = {};
  wake.sa_handler = childChanged;
  sigemptyset(&wake.sa_mask);
  ::sigaction(SIGCHLD, &wake, nullptr);
  pid_t pid = -1;
  int tty = -1;
  if (::setsid() >= 0) tty = ::open(slave, O_RDWR);
  if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) == 0) pid = ::fork();
  if (pid == 0) startJob(tty, words, directory, start, output);
  // Set here too, as shells do, so that it holds whichever process runs first.
  if (pid > 0) ::setpgid(pid, pid);
  if (::write(reports, &pid, sizeof pid) != sizeof pid || pid < 0) ::_exit(1);
  struct pollfd command = {commands, POLLIN, 0};
  for (;;) {
    int raw = 0;
    const pid_t changed = ::waitpid(pid, &raw, WNOHANG | WUNTRACED | WCONTINUED);
    if (changed < 0) ::_exit(1);
    if (changed > 0) {
      if (WIFSTOPPED(raw)) ::tcsetpgrp(tty, ::getpgrp());
      if (::write(reports, &raw, sizeof raw) != sizeof raw) ::_exit(1);
      if (WIFEXITED(raw) || WIFSIGNALED(raw)) ::_exit(0);
      continue;
    }
    if (::ppoll(&command, 1, nullptr, &waiting) <= 0) continue;
    char what = 0;
    if (::read(commands, &what, 1) != 1) {
      // The test has gone: only the job's end is awaited now.
      command.fd = -1;
    } else if (what == kForeground) {
      ::tcsetpgrp(tty, pid);
      ::kill(-pid, SIGCONT);
    } else if (what == kGiveTerminal) {
      ::tcsetpgrp(tty, pid);
      if (::send(commands, &what, 1, MSG_NOSIGNAL) != 1) command.fd = -1;
    }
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

TerminalJob::TerminalJob(const std::string& program, const std::string& directory,
                         const JobStart& start)
    : master_(-1),
      slave_(-1),
      reports_(-1),
      commands_(-1),
      output_(start.output),
      leader_(-1),
      pid_(-1),
      ended_(false) {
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
    // Made empty here, so that what it holds once the job has started is
    // the program's.
    if (!output_.empty()) writeFile(output_, "");
    if (start.settings) {
      struct termios changed = settings();
      start.settings(changed);
      setSettings(changed);
    }
    int reports[2], commands[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) throw systemError("pipe2");
    reports_ = reports[0];
    // A socket, so that a command to a leader that has ended fails rather
    // than raise SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
      ::close(reports[1]);
      throw systemError("socketpair");
    }
    commands_ = commands[1];
    std::vector<std::string> words = start.command;
    words.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // Anything still buffered would otherwise be written by a child too.
    std::cout.flush();
    std::fflush(nullptr);
    leader_ = ::fork();
    if (leader_ == 0) {
      leadSession(slave.c_str(), argv.data(), directory.c_str(), start, output_.c_str(),
                  reports[1], commands[0]);
    }
    ::close(reports[1]);
    ::close(commands[0]);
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
  for (int* fd : {&master_, &slave_, &reports_, &commands_}) {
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

bool TerminalJob::waitForScreen(const std::function<bool(const std::string&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  for (;;) {
    readScreen();
    if (holds(screen_)) return true;
    // A read of the master side takes in all that the program wrote before
    // its state changed.
    if (stateReported()) {
      readScreen();
      return holds(screen_);
    }
    struct pollfd ready[] = {{master_, POLLIN, 0}, {reports_, POLLIN, 0}};
    const int got = ::poll(ready, 2, millisecondsUntil(deadline));
    if (got == 0) return false;
    if (got < 0 && errno != EINTR) throw systemError("poll");
  }
}

struct termios TerminalJob::settings() const {
  struct termios now;
  if (::tcgetattr(slave_, &now) != 0) throw systemError("tcgetattr");
  return now;
}

bool TerminalJob::waitForSettings(const std::function<bool(const struct termios&)>& holds) const {
  return waitUntil([&] { return holds(settings()); });
}

bool TerminalJob::waitUntil(const std::function<bool()>& holds) const {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!holds()) {
    // Once the program has stopped or ended it changes nothing more.
    if (stateReported()) return holds();
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TerminalJob::setSettings(const struct termios& settings) {
  if (::tcsetattr(slave_, TCSANOW, &settings) != 0) throw systemError("tcsetattr");
}

std::string TerminalJob::output() const { return readFile(output_); }

bool TerminalJob::waitForOutput(const std::function<bool(const std::string&)>& holds) const {
  return waitUntil([&] { return holds(output()); });
}

void TerminalJob::foreground() {
  if (::send(commands_, &kForeground, 1, MSG_NOSIGNAL) != 1) {
    throw systemError("telling the session leader to continue the job");
  }
}

void TerminalJob::giveTerminal() {
  if (::send(commands_, &kGiveTerminal, 1, MSG_NOSIGNAL) != 1) {
    throw systemError("telling the session leader to give the job the terminal");
  }
  char done = 0;
  if (!readable(commands_, std::chrono::steady_clock::now() + kTimeout) ||
      ::recv(commands_, &done, 1, 0) != 1 || done != kGiveTerminal) {
    throw std::runtime_error("the session leader did not give the job the terminal");
  }
}

void TerminalJob::background() {
  if (::kill(-pid_, SIGCONT) != 0) throw systemError("SIGCONT");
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
