// Fuzz target: arbitrary bytes as a decrypted vault document, read by
// VaultDocument::parse under a fixed digest.
//
// Checked for every input:
// - parse agrees, in its verdict and its records, with a plain restatement
//   of the document reader below (referenceParse);
// - a refused document leaves the output list untouched, an accepted one
//   appends to what the list held before;
// - an accepted document is refused under any other digest;
// - the records of an accepted document hold no double quotation mark and no
//   NUL byte, and the document that VaultDocument::build makes of them is
//   accepted and gives the same records again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vault/VaultDocument.h"

namespace {

const std::string::size_type npos = std::string::npos;

// The text after `key` in `element`, searched from `from`, up to the next
// double quotation mark; `from` becomes that mark's position.
bool referenceValue(const std::string& element, const std::string& key,
                    std::string::size_type& from, std::string& value) {
  std::string::size_type at = element.find(key, from);
  if (at == npos) return false;
  std::string::size_type quote = element.find('"', at + key.size());
  if (quote == npos) return false;
  value = element.substr(at + key.size(), quote - at - key.size());
  from = quote;
  return true;
}

// The document reader, step by step as the vault file format states it, with
// the refusals of malformed documents; written for plainness, not speed.
bool referenceParse(const std::string& document, const std::string& digest,
                    std::vector<PasswordRecord>& records) {
  if (document.find('\0') != npos) return false;

  // The header: from the header key through the document's first ">".
  std::string::size_type h = document.find("<Tessivar vaultPassword=\"");
  std::string::size_type g = document.find('>');
  if (h == npos || g == npos || g < h) return false;
  std::string header = document.substr(h, g - h + 1);
  std::string::size_type v = header.find("vaultPassword=\"") + 15;
  std::string::size_type q = header.find('"', v);
  if (header.substr(v, q == npos ? npos : q - v) != digest) return false;

  // The elements: each from a "<Record" through the first "/>" after the end
  // of the element before.
  std::vector<PasswordRecord> found;
  std::string::size_type r = document.find("<Record");
  std::string::size_type e = document.find("/>");
  while (r != npos) {
    if (e == npos || e < r) return false;
    std::string element = document.substr(r, e - r + 2);
    if (element.find("<Record", 1) != npos) return false;
    std::string name, username, password, description;
    std::string::size_type from = 0;
    if (!referenceValue(element, "name=\"", from, name) ||
        !referenceValue(element, "username=\"", from, username) ||
        !referenceValue(element, "password=\"", from, password) ||
        !referenceValue(element, "description=\"", from, description)) {
      return false;
    }
    found.push_back(PasswordRecord(name, username, password, description));
    r = document.find("<Record", e + 1);
    e = document.find("/>", e + 2);
  }
  if (e != npos) return false;  // a "/>" after the last element
  records.insert(records.end(), found.begin(), found.end());
  return true;
}

bool holdsQuoteOrNul(const std::string& value) {
  return value.find('"') != npos || value.find('\0') != npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  const std::string digest = kDigest;

  std::vector<PasswordRecord> records;
  const bool accepted = VaultDocument::parse(document, digest, records);
  FUZZ_CHECK(accepted || records.empty());

  std::vector<PasswordRecord> expected;
  FUZZ_CHECK(referenceParse(document, digest, expected) == accepted);
  FUZZ_CHECK(sameRecords(records, expected));

  // Appending to a list that already holds a record.
  std::vector<PasswordRecord> appended{sentinelRecord()};
  FUZZ_CHECK(VaultDocument::parse(document, digest, appended) == accepted);
  FUZZ_CHECK(!appended.empty() && sameRecord(appended[0], sentinelRecord()));
  appended.erase(appended.begin());
  FUZZ_CHECK(sameRecords(appended, records));

  if (!accepted) return 0;

  std::vector<PasswordRecord> unused;
  FUZZ_CHECK(!VaultDocument::parse(document, kDigestLowerCase, unused));
  FUZZ_CHECK(unused.empty());

  for (const PasswordRecord& record : records) {
    FUZZ_CHECK(!holdsQuoteOrNul(record.getName()));
    FUZZ_CHECK(!holdsQuoteOrNul(record.getUsername()));
    FUZZ_CHECK(!holdsQuoteOrNul(record.getPassword()));
    FUZZ_CHECK(!holdsQuoteOrNul(record.getDescription()));
  }

  const std::string rebuilt = VaultDocument::build(digest, records);
  std::vector<PasswordRecord> reread;
  FUZZ_CHECK(VaultDocument::parse(rebuilt, digest, reread));
  FUZZ_CHECK(sameRecords(reread, records));
  FUZZ_CHECK(VaultDocument::build(digest, reread) == rebuilt);
  return 0;
}
