/*
 * Runs a program whose standard input is a FIFO in a temporary directory and steps it through its
 * system calls. The members are built in declaration order: the FIFO exists and is held open
 * before the program starts, and the program is traced right after. runUntil relies on entry and
 * exit halts alternating. call_ is filled at the entry, its result is added at the exit, and
 * `stop` sees both. The destructor reaps a run that has not ended, then closes the feed.
 */
#include "TracedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes the FIFO `path` and opens it for reading and writing, so that the
// program's open of it for reading goes through at once.
int openFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw systemError("mkfifo " + path);
  // Holding a reader and a writer keeps the program's reads blocking instead of seeing end of
  // input until endInput closes this descriptor.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw systemError("open " + path);
  return fd;
}

}  // namespace

TracedProgram::TracedProgram(const std::string& program, const std::string& directory,
                             const Nobody* user)
    : feed_(openFifo(io_.file("stdin"))),
      pid_(startProcess(program, {}, directory, io_.file("stdin"), io_.file("stdout"),
                        io_.file("stderr"), {}, user)),
      traced_(pid_) {}

TracedProgram::~TracedProgram() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitForProcess(pid_);
  }
  endInput();
}

void TracedProgram::feed(const std::string& input) {
  // A short write counts as a failure; it is not retried.
  if (write(feed_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw systemError("writing the input");
  }
}

void TracedProgram::endInput() {
  // Safe to call twice: the destructor calls it again after an explicit endInput.
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
}

bool TracedProgram::runUntil(const Stop& stop) {
  while (!ended_) {
    if (!traced_.nextHalt(status_)) {
      ended_ = true;
      break;
    }
    __ptrace_syscall_info info{};
    if (!traced_.haltInfo(info)) {
      throw std::runtime_error(std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno));
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      // Each entry resets the path and the result; the result stays 0 until the exit halt.
      call_ = SystemCall{static_cast<long>(info.entry.nr), {}, "", 0};
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), call_.args);
      const int path = pathArgument(call_.number);
      // pathArgument gives the index of the argument holding a path, or a negative number when the
      // call has none.
      if (path >= 0 && !traced_.readString(call_.args[path], call_.path)) {
        throw std::runtime_error(
            "the program's memory cannot be read (it is not dumpable, and this process "
            "lacks CAP_SYS_PTRACE)");
      }
      if (stop(call_, true)) return true;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      // The exit halt completes the call_ filled at the matching entry.
      call_.result = info.exit.rval;
      if (stop(call_, false)) return true;
    }
  }
  return false;
}

int TracedProgram::finish() {
  // A stop that never holds runs the program to its end.
  runUntil([](const SystemCall&, bool) { return false; });
  return status_;
}

bool TracedProgram::waitsForInput(const SystemCall& call, bool entry) const {
  int unread = 0;
  // FIONREAD counts the bytes fed but not yet read; feed_ < 0 means the input has ended, so a read
  // then finds end of input rather than waiting.
  return entry && call.number == SYS_read && call.args[0] == STDIN_FILENO && feed_ >= 0 &&
         ioctl(feed_, FIONREAD, &unread) == 0 && unread == 0;
}
