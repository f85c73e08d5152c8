#ifndef TESSIVAR_TESTS_SUPPORT_DOCUMENTCASES_H
#define TESSIVAR_TESTS_SUPPORT_DOCUMENTCASES_H

// The one table of inputs of the vault reader and what it must do with each:
// decrypted documents for VaultDocument::parse and vault file texts for
// VaultDocument::read, all under kDigest. The document tests walk it, and the
// fuzz targets' seed corpora are written from it, one file per case.

#include <string>
#include <vector>

#include "vault/PasswordRecord.h"

struct DocumentCase {
  // Kebab-case, unique within its table: the seed file's name.
  std::string name;
  // The document, or the vault file's text.
  std::string text;
  bool accepted;
  // What an accepted case gives, in order; empty for a refused one.
  std::vector<PasswordRecord> records;
};

// Every accepted and every refused document, once.
const std::vector<DocumentCase>& documentCases();

// Vault file texts: each document case encrypted by openssl under kDigest,
// under the same name and with the same verdict and records; then texts that
// differ at the file level (letter case, blanks, a lone last digit, a NUL,
// cuts, another key), made from the encrypted "three-records" document. Made
// on first use by running openssl.
const std::vector<DocumentCase>& vaultFileCases();

#endif  // TESSIVAR_TESTS_SUPPORT_DOCUMENTCASES_H
