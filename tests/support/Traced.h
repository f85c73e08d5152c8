#ifndef TESSIVAR_TESTS_SUPPORT_TRACED_H
#define TESSIVAR_TESTS_SUPPORT_TRACED_H

// A child process halted at its system calls under ptrace, so that a test
// knows exactly where it is when it looks at its files, kills it or lets
// another process run.

#include <sys/ptrace.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// A child process under ptrace, which halts it before and after each of its
// system calls until the test lets it go on.
class Traced {
 public:
  // Takes child `pid` under ptrace and waits until it has stopped.
  explicit Traced(pid_t pid);

  // What the process is halted at: the entry to a system call or the exit
  // from it. False when the kernel cannot tell (it needs Linux 5.3).
  bool haltInfo(__ptrace_syscall_info& info) const;

  // The NUL-terminated string at `address` in the process's memory, of at
  // most PATH_MAX bytes; false when it cannot be read. Once the program has
  // made itself non-dumpable, that takes CAP_SYS_PTRACE.
  bool readString(uint64_t address, std::string& text) const;

  // Lets the process run to its next halt at a system call, passing on any
  // signal that it receives meanwhile. False when it ended instead; `status`
  // is then as waitForProcess gives it.
  bool nextHalt(int& status);

 private:
  int awaitStop();
  // A stop for a signal passes it on; a stop for a ptrace event has none.
  void keepSignal(int raw);

  pid_t pid_;
  int signal_ = 0;  // to deliver when the process goes on
};

// Whether this process may trace its children: a container may forbid it.
bool mayTrace();

#endif  // TESSIVAR_TESTS_SUPPORT_TRACED_H
