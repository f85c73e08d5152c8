#include "ReadHold.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Processes.h"

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Whether `signal` stops a process by its default action.
bool stopsByDefault(int signal) {
  return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

}  // namespace

std::string ReadHold::unavailable() {
  const pid_t pid = forkChild([] {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    pause();
  });
  std::string why;
  if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) why = std::strerror(errno);
  kill(pid, SIGKILL);
  waitForProcess(pid);
  return why;
}

bool ReadHold::awaitRead(pid_t pid) {
  // A process asleep in a system call shows its number and arguments there,
  // in hexadecimal but for the number; a running one shows "running".
  const std::string reading = std::to_string(SYS_read) + " 0x" + std::to_string(STDIN_FILENO) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    if (!std::getline(file, now)) return false;
    if (now.compare(0, reading.size(), reading) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ReadHold::ReadHold(pid_t pid) : pid_(pid), held_(false), signal_(0) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    throw systemError("PTRACE_SEIZE");
  }
  held_ = true;
  // A process seized in a stop reports that stop to its tracer.
  int raw = 0;
  if (!await(raw) || !WIFSTOPPED(raw)) {
    throw std::runtime_error("the program did not report its stop under ptrace");
  }
}

ReadHold::~ReadHold() {
  if (held_) release();
}

void ReadHold::release() {
  held_ = false;
  // A program in its stop stays stopped; one at a system call goes on.
  ptrace(PTRACE_DETACH, pid_, nullptr, signal_);
}

ReadHold::Halt ReadHold::next() {
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal_) != 0) throw systemError("PTRACE_SYSCALL");
    signal_ = 0;
    int raw = 0;
    if (!await(raw)) throw std::runtime_error("the program did not halt within a minute");
    if (!WIFSTOPPED(raw)) {
      held_ = false;
      return kEnded;
    }
    if (WSTOPSIG(raw) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) <=
          0) {
        throw systemError("PTRACE_GET_SYSCALL_INFO");
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_read &&
          info.entry.args[0] == STDIN_FILENO && info.entry.args[2] > 0) {
        return kAtRead;
      }
    } else if ((raw >> 16) == PTRACE_EVENT_STOP) {
      // A stop of the process group, or a mere notice (SIGTRAP) that it was
      // continued.
      if (stopsByDefault(WSTOPSIG(raw))) return kStopped;
    } else if ((raw >> 16) == 0) {
      // A signal on its way: passed on as the program goes on.
      signal_ = WSTOPSIG(raw);
    }
  }
}

bool ReadHold::await(int& raw) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const pid_t got = waitpid(pid_, &raw, __WALL | WNOHANG);
    if (got == pid_) return true;
    if (got < 0 && errno != EINTR) throw systemError("waitpid");
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
