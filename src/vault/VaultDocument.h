#ifndef TESSIVAR_VAULT_VAULTDOCUMENT_H
#define TESSIVAR_VAULT_VAULTDOCUMENT_H

#include <string>
#include <vector>

#include "cipher/CipherUtility.h"
#include "vault/PasswordRecord.h"

// The vault document: one line of mark-up holding the password digest and
// every record, in list order, e.g.
//   <Tessivar vaultPassword="DIGEST"><Record name="n" username="u"
//   password="p" description="d"/></Tessivar>
// (without the line break). Pure functions: nothing here prints, touches a
// file or ends the process.
class VaultDocument {
 public:
  // The document of `records` under `passwordDigest`, values unescaped.
  static std::string build(const std::string& passwordDigest,
                           const std::vector<PasswordRecord>& records);

  // Reads a decrypted document. Returns false, leaving `records` untouched,
  // when the document lacks its header, carries another digest, holds a NUL
  // byte, has a malformed record element or a "/>" that ends no element;
  // otherwise appends its records in document order and returns true.
  static bool parse(const std::string& document,
                    const std::string& passwordDigest,
                    std::vector<PasswordRecord>& records);

  // The vault file's text for `records`: their document under
  // `passwordDigest`, encrypted with the digest as key. A failure of the
  // cipher leaves as CryptoPP::Exception.
  static std::string write(const std::string& passwordDigest,
                           const std::vector<PasswordRecord>& records,
                           CipherUtility& cipher);

  // Decrypts the vault file's text with `passwordDigest` as key and parses
  // it. Returns false, leaving `records` untouched, when it does not decrypt
  // or parse. Takes the text by value and drops it once decrypted, so that a
  // large vault is not held three times over.
  static bool read(std::string fileText,
                   const std::string& passwordDigest, CipherUtility& cipher,
                   std::vector<PasswordRecord>& records);
};

#endif  // TESSIVAR_VAULT_VAULTDOCUMENT_H
