#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

#include "console/VaultConsole.h"

namespace {

// The process holds the vault password's digest (the key) and the records in
// clear: no core dump may write them to disk, whatever the limits it was
// started with.
void forbidCoreDumps() {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// Says on standard error that memory ran out, without allocating.
void reportOutOfMemory() {
  static const char text[] = "tessivar: out of memory\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
}

// Before main, the libraries' own start-up (the C++ runtime's, Crypto++'s)
// that finds no memory, not even for an exception, calls std::terminate,
// which would abort. Until main runs, that ends the process with status 1.
[[noreturn]] void startUpFailed() {
  reportOutOfMemory();
  _exit(1);
}

std::terminate_handler defaultTerminate = nullptr;

// Runs before the start-up of every library, where the program's own
// constructors would run after it.
void guardStartUp() { defaultTerminate = std::set_terminate(startUpFailed); }
__attribute__((section(".preinit_array"), used)) void (*const kGuardStartUp)() = guardStartUp;

}  // namespace

int main() {
  if (defaultTerminate != nullptr) std::set_terminate(defaultTerminate);
  forbidCoreDumps();
  // A write past the file size limit then fails, and the save reports it,
  // rather than the signal ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // An answer that does not fit in memory leaves std::cin bad, which would
  // pass for the end of input: the bad_alloc is rethrown instead, and ends
  // the run below.
  std::cin.exceptions(std::ios::badbit);
  try {
    VaultConsole console;
    console.run();
  } catch (const std::bad_alloc&) {
    // The load and the save report memory running out themselves; anywhere
    // else the run ends here, with nothing saved, rather than abort.
    reportOutOfMemory();
    return 1;
  }
  return 0;
}
