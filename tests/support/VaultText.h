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

// The root start tag with `digest`, and the closing root tag.
std::string header(const std::string& digest = kDigest);
extern const char kRootEnd[];

// One <Record .../> element with the four values in their order.
std::string element(const std::string& name, const std::string& username,
                    const std::string& password, const std::string& description);

// The document of `elements` (each a whole element) under `digest`, as the
// program writes it.
std::string document(const std::vector<std::string>& elements,
                     const std::string& digest = kDigest);

// Whether two records, or two lists of them, hold the same values.
bool sameRecord(const PasswordRecord& a, const PasswordRecord& b);
bool sameRecords(const std::vector<PasswordRecord>& a, const std::vector<PasswordRecord>& b);

// The four values of a record, "[name|username|password|description]", and
// of a list of them one after the other: for comparison of records whose
// values hold neither "|" nor "]", and for failure messages.
std::string fields(const PasswordRecord& record);
std::string fields(const std::vector<PasswordRecord>& records);

#endif  // TESSIVAR_TESTS_SUPPORT_VAULTTEXT_H
