#ifndef TESSIVAR_FUZZ_FUZZSUPPORT_H
#define TESSIVAR_FUZZ_FUZZSUPPORT_H

// Shared by the fuzz targets: a check that libFuzzer reports as a crash, and
// a record no document can yield. The password digest and the comparison of
// records come from the tests' support library (VaultText.h).

#include <cstdio>
#include <cstdlib>

#include "VaultText.h"
#include "vault/PasswordRecord.h"

// Aborts, which libFuzzer reports as a crash with this input, when
// `condition` does not hold.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                            \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// A record that no document can yield (its values hold double quotation
// marks), placed in front of a parse's output to see that it stays there.
inline PasswordRecord sentinelRecord() {
  return PasswordRecord("\"sentinel\"", "\"", "\"", "\"");
}

#endif  // TESSIVAR_FUZZ_FUZZSUPPORT_H
