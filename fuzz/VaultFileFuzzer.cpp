// Fuzz target: arbitrary bytes as the content of a vault file, read by
// VaultDocument::read under a fixed password's digest.
//
// Checked for every input:
// - only the hexadecimal digits before the first NUL byte count: the same
//   digits in upper case, without any other byte and without a lone last
//   digit, give the same verdict and the same records;
// - digits that do not make a whole, nonzero number of 16-byte blocks are
//   refused;
// - a refused file leaves the output list untouched, an accepted one appends
//   to what the list held before;
// - the records of an accepted file are those of its decrypted document, and
//   saving them again gives a file that reads back to them.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cipher/CipherUtility.h"
#include "vault/VaultDocument.h"

namespace {

// The hexadecimal digits of `text` before its first NUL byte, in upper case,
// paired: a lone last digit is dropped.
std::string canonicalDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == '\0') break;
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (digits.size() % 2 != 0) digits.pop_back();
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string digest = kDigest;
  CipherUtility cipher;

  std::vector<PasswordRecord> records;
  const bool accepted = VaultDocument::read(content, digest, cipher, records);
  FUZZ_CHECK(accepted || records.empty());

  const std::string digits = canonicalDigits(content);
  if (digits.empty() || digits.size() % 32 != 0) FUZZ_CHECK(!accepted);
  if (digits != content) {
    std::vector<PasswordRecord> same;
    FUZZ_CHECK(VaultDocument::read(digits, digest, cipher, same) == accepted);
    FUZZ_CHECK(sameRecords(same, records));
  }

  // Appending to a list that already holds a record.
  std::vector<PasswordRecord> appended{sentinelRecord()};
  FUZZ_CHECK(VaultDocument::read(content, digest, cipher, appended) == accepted);
  FUZZ_CHECK(!appended.empty() && sameRecord(appended[0], sentinelRecord()));
  appended.erase(appended.begin());
  FUZZ_CHECK(sameRecords(appended, records));

  if (!accepted) return 0;

  std::string document;
  cipher.decrypt(content.c_str(), document, digest);
  std::vector<PasswordRecord> parsed;
  FUZZ_CHECK(VaultDocument::parse(document, digest, parsed));
  FUZZ_CHECK(sameRecords(parsed, records));

  const std::string saved = VaultDocument::write(digest, records, cipher);
  std::vector<PasswordRecord> reread;
  FUZZ_CHECK(VaultDocument::read(saved, digest, cipher, reread));
  FUZZ_CHECK(sameRecords(reread, records));
  return 0;
}
