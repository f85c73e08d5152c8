#ifndef TESSIVAR_FUZZ_FUZZSUPPORT_H
#define TESSIVAR_FUZZ_FUZZSUPPORT_H

// Shared by the fuzz targets: the fixed vault password of their seed
// corpora, a check that libFuzzer reports as a crash, and record comparison.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/PasswordRecord.h"

// Every seed of fuzz/corpus was made under this vault password
// ("correct horse"); the digest is its MD5 in uppercase hexadecimal, which is
// both the AES key of the vault files and the vaultPassword of the documents.
const char kFuzzDigest[] = "3CB4E732631F47E6EB961F34554B7CDE";

// The same digest with its letters in lower case: a different digest, since
// digests are compared byte for byte.
const char kFuzzDigestLowerCase[] = "3cb4e732631f47e6eb961f34554b7cde";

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

inline bool sameRecord(const PasswordRecord& a, const PasswordRecord& b) {
  return a.getName() == b.getName() && a.getUsername() == b.getUsername() &&
         a.getPassword() == b.getPassword() &&
         a.getDescription() == b.getDescription();
}

inline bool sameRecords(const std::vector<PasswordRecord>& a,
                        const std::vector<PasswordRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameRecord(a[i], b[i])) return false;
  }
  return true;
}

// A record that no document can yield (its values hold double quotation
// marks), placed in front of a parse's output to see that it stays there.
inline PasswordRecord sentinelRecord() {
  return PasswordRecord("\"sentinel\"", "\"", "\"", "\"");
}

#endif  // TESSIVAR_FUZZ_FUZZSUPPORT_H
