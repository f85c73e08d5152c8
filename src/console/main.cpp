#include <sys/prctl.h>
#include <sys/resource.h>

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
  VaultConsole console;
  console.run();
  return 0;
}
