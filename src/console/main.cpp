#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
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

}  // namespace

int main() {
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
    std::fputs("tessivar: out of memory\n", stderr);
    return 1;
  }
  return 0;
}
