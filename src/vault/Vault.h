#ifndef TESSIVAR_VAULT_VAULT_H
#define TESSIVAR_VAULT_VAULT_H

#include <string>
#include <vector>

#include "cipher/CipherUtility.h"
#include "vault/PasswordRecord.h"

// The one vault of a run: its credentials, its records in list order, and
// the loading and saving of its file `<username>.dat` in the working
// directory. Record names are compared exactly (case-sensitive); every
// lookup takes the first record with the name.
class Vault {
 public:
  // The characters a vault username may not hold; the slash, backslash,
  // colon and full stop among them keep the file in the working directory.
  static const char usernameForbiddenCharacters[];

  // An empty vault: no username, no digest, no file name, no records.
  Vault();
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Refuses an empty username (kUsernameBlank) or one holding a forbidden
  // character or a NUL byte (kUsernameCharactersNotAllowed) with -1,
  // changing nothing; otherwise sets the username and the file name and
  // returns 0.
  int setUsername(std::string candidate);

  // Refuses an empty password or one holding a NUL byte (kPasswordBlank),
  // or one whose digest fails (kDigestFailed with the library's text), with
  // -1, changing nothing; otherwise keeps only the password's digest and
  // returns 0.
  int setPassword(std::string candidate);

  std::string getUsername() const;
  std::string getPasswordDigest() const;

  // Appends a copy of `record`; no checks.
  void addRecord(PasswordRecord record);
  // An independent copy of the records, in list order.
  std::vector<PasswordRecord> getRecords() const;
  bool recordExists(std::string name) const;
  // The stored record with that name, for changing it in place, or null.
  // Valid until a record is added or deleted.
  PasswordRecord* findRecord(std::string name);
  // Removes the first record with that name, if any; the others keep their
  // order.
  void deleteRecord(std::string name);

  // Reads the vault file. A missing file is a new vault (kNewVaultAssumed);
  // an empty one an empty vault. A file that cannot be read whole, decrypted
  // and parsed under the password's digest ends the process with
  // kVaultNotOpened and exit status 1; otherwise the records are appended
  // (kVaultLoaded).
  void load();

  // Writes the encrypted document over the vault file, all or nothing, and
  // confirms with kVaultSaved. A failure ends the process with exit status 1
  // (kEncryptFailed for encryption, kSaveFailed for the file or for memory
  // running out), the old file unchanged.
  void save();

 private:
  // Index of the first record named `name`, or records.size().
  size_t indexOf(const std::string& name) const;

  // Records read from the file in file order, then those added in the run.
  std::vector<PasswordRecord> records;
  CipherUtility cipher;
  // Empty until the first accepted setUsername.
  std::string username;
  // 32 uppercase hexadecimal characters, or empty before setPassword.
  std::string passwordDigest;
  // Always username + ".dat" once set.
  std::string fileName;
};

#endif  // TESSIVAR_VAULT_VAULT_H
