#ifndef TESSIVAR_TESTS_SUPPORT_VAULTTEXT_H
#define TESSIVAR_TESTS_SUPPORT_VAULTTEXT_H

// Vault documents written by hand, the test password and its digest, and
// records as comparable text.

#include <string>
#include <vector>

#include "vault/PasswordRecord.h"

// The vault password of the tests and its digest, the uppercase hexadecimal
// MD5: the document's vaultPassword and, as 32 ASCII bytes, the AES key.
extern const char kPassword[];
extern const char kDigest[];
// The same digest in lower case: another digest, since digests are compared
// byte for byte.
extern const char kDigestLowerCase[];

// The four values of a record, in their order.
using Values = std::vector<std::string>;

// The root start tag with `digest`, and the closing root tag.
std::string header(const std::string& digest = kDigest);
extern const char kRootEnd[];

// One <Record .../> element with the four values in their order.
std::string element(const std::string& name, const std::string& username,
                    const std::string& password, const std::string& description);
std::string element(const Values& values);

// The document of `elements` (each a whole element) under `digest`, as the
// program writes it.
std::string document(const std::vector<std::string>& elements,
                     const std::string& digest = kDigest);

// Three records to stand at the end of a document after `before` bytes of
// it (the header and the records before them), and the first of them with
// a description 16 bytes shorter. A document that ends with that one record
// instead of the three, padded to whole blocks, ends exactly where the
// second of the three starts in the old document. So its text written over
// the old one and not yet cut to its length decrypts to the new document,
// its padding and whole old records: a mix that the reader takes as the new
// records followed by the second and third.
struct Seam {
  std::vector<Values> records;
  Values edited;
  // The menu answers that make the change: the first record's description
  // edited, the other two deleted (the save not included).
  std::string change;
};
Seam seamAfter(size_t before);

// Whether two records, or two lists of them, hold the same values.
bool sameRecord(const PasswordRecord& a, const PasswordRecord& b);
bool sameRecords(const std::vector<PasswordRecord>& a, const std::vector<PasswordRecord>& b);

// The four values of a record, "[name|username|password|description]", and
// of a list of them one after the other: for comparison of records whose
// values hold neither "|" nor "]", and for failure messages.
std::string fields(const PasswordRecord& record);
std::string fields(const std::vector<PasswordRecord>& records);

#endif  // TESSIVAR_TESTS_SUPPORT_VAULTTEXT_H
