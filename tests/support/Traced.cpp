/*
 * Seizes a child under ptrace and steps it from one system-call halt to the next. The constructor
 * stops the child once and waits for that stop. nextHalt then resumes it with PTRACE_SYSCALL in a
 * loop until a syscall halt or the child's end. Any other stop's signal is kept in signal_ and
 * delivered on the next resume, so tracing does not swallow the child's signals. haltInfo and
 * readString are only meaningful while the child is halted. mayTrace checks whether seizing is
 * permitted here at all.
 */
#include "Traced.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "Processes.h"

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Traced::Traced(pid_t pid) : pid_(pid) {
  // TRACESYSGOOD sets bit 0x80 in syscall-stop signals, so they differ from a real SIGTRAP; SEIZE
  // itself does not stop the child, hence the INTERRUPT.
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0 ||
      ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
    throw systemError("ptrace");
  }
  const int raw = awaitStop();
  if (!WIFSTOPPED(raw)) throw std::runtime_error("the process ended before it was traced");
  // The interrupt's stop is an event stop, so keepSignal leaves nothing to deliver.
  keepSignal(raw);
}

bool Traced::haltInfo(__ptrace_syscall_info& info) const {
  return ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0;
}

bool Traced::readString(uint64_t address, std::string& text) const {
  text.clear();
  // Reads whole aligned words: with 8-byte longs, address 0x1003 starts at word 0x1000 and skips
  // its first 3 bytes. Hitting PATH_MAX bytes without a NUL gives false.
  for (uint64_t word = address - address % sizeof(long); text.size() < PATH_MAX;
       word += sizeof(long)) {
    // PEEKDATA returns the word itself, so -1 can be data; only errno tells a failure.
    errno = 0;
    const long value = ptrace(PTRACE_PEEKDATA, pid_, reinterpret_cast<void*>(word), nullptr);
    if (errno != 0) return false;
    const char* bytes = reinterpret_cast<const char*>(&value);
    for (size_t i = word < address ? address - word : 0; i < sizeof value; ++i) {
      if (bytes[i] == '\0') return true;
      text += bytes[i];
    }
  }
  return false;
}

bool Traced::nextHalt(int& status) {
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal_) != 0) throw systemError("ptrace");
    // A kept signal is passed on exactly once.
    signal_ = 0;
    const int raw = awaitStop();
    if (WIFEXITED(raw)) {
      status = WEXITSTATUS(raw);
      return false;
    }
    if (WIFSIGNALED(raw)) {
      // Negated so a death by signal cannot be mistaken for an exit code.
      status = -WTERMSIG(raw);
      return false;
    }
    if (WSTOPSIG(raw) == (SIGTRAP | 0x80)) return true;
    keepSignal(raw);
  }
}

int Traced::awaitStop() {
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  return raw;
}

// A nonzero high half marks a ptrace event stop, which carries no signal for the child.
void Traced::keepSignal(int raw) { signal_ = (raw >> 16) == 0 ? WSTOPSIG(raw) : 0; }

bool mayTrace() {
  const pid_t pid = forkChild([] { pause(); });
  const bool traced = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
  kill(pid, SIGKILL);
  waitForProcess(pid);
  return traced;
}
