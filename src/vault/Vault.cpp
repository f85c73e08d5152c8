#include "vault/Vault.h"

#include <cryptopp/cryptlib.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "messages/ConsoleMessages.h"
#include "vault/VaultDocument.h"
#include "vault/VaultFile.h"

const char Vault::usernameForbiddenCharacters[] = "?[]/\\=+<>:;\"',*.{}!";

Vault::Vault() {}

Vault::~Vault() {}

int Vault::setUsername(std::string candidate) {
  if (candidate.empty()) {
    ConsoleMessages::printMessage(kUsernameBlank, nullptr, Error);
    return -1;
  }
  // A NUL byte would cut the file name short when it reaches the file system.
  if (candidate.find_first_of(usernameForbiddenCharacters) != std::string::npos ||
      candidate.find('\0') != std::string::npos) {
    ConsoleMessages::printMessage(kUsernameCharactersNotAllowed, nullptr, Error);
    return -1;
  }
  username = std::move(candidate);
  fileName = username + ".dat";
  return 0;
}

int Vault::setPassword(std::string candidate) {
  // The digest takes the text up to its first NUL byte: a password holding
  // one would be keyed by a shorter one, the empty password included.
  if (candidate.empty() || candidate.find('\0') != std::string::npos) {
    ConsoleMessages::printMessage(kPasswordBlank, nullptr, Error);
    return -1;
  }
  std::string digest;
  try {
    cipher.digest(candidate.c_str(), digest);
  } catch (const CryptoPP::Exception& e) {
    ConsoleMessages::printMessage(kDigestFailed, e.what(), Error);
    return -1;
  }
  passwordDigest = std::move(digest);
  return 0;
}

std::string Vault::getUsername() const { return username; }

std::string Vault::getPasswordDigest() const { return passwordDigest; }

void Vault::addRecord(PasswordRecord record) {
  records.push_back(std::move(record));
}

std::vector<PasswordRecord> Vault::getRecords() const { return records; }

size_t Vault::indexOf(const std::string& name) const {
  size_t i = 0;
  while (i < records.size() && records[i].getName() != name) ++i;
  return i;
}

bool Vault::recordExists(std::string name) const {
  return indexOf(name) < records.size();
}

PasswordRecord* Vault::findRecord(std::string name) {
  size_t i = indexOf(name);
  return i < records.size() ? &records[i] : nullptr;
}

void Vault::deleteRecord(std::string name) {
  size_t i = indexOf(name);
  if (i < records.size()) records.erase(records.begin() + static_cast<long>(i));
}

void Vault::load() {
  std::string content;
  switch (VaultFile::readWhole(fileName, content)) {
    case VaultFile::Missing:
      ConsoleMessages::printMessage(kNewVaultAssumed, username.c_str(), Info);
      return;
    case VaultFile::Unreadable:
      // Taken as new, the file would be overwritten at save.
      ConsoleMessages::printMessage(kVaultNotOpened, username.c_str(), Error);
      std::exit(1);
    case VaultFile::Read:
      break;
  }
  if (content.empty()) return;
  bool read = false;
  try {
    read = VaultDocument::read(std::move(content), passwordDigest, cipher, records);
  } catch (const std::bad_alloc&) {
    // The file fitted in memory, but not together with its document.
  }
  if (!read) {
    ConsoleMessages::printMessage(kVaultNotOpened, username.c_str(), Error);
    std::exit(1);
  }
  ConsoleMessages::printMessage(kVaultLoaded, fileName.c_str(), Info);
}

void Vault::save() {
  std::string text;
  bool built = false;
  try {
    text = VaultDocument::write(passwordDigest, records, cipher);
    built = true;
  } catch (const CryptoPP::Exception& e) {
    ConsoleMessages::printMessage(kEncryptFailed, e.what(), Error);
    std::exit(1);
  } catch (const std::bad_alloc&) {
    // No room for the document or its text: the file stays as it was.
  }
  if (!built || !VaultFile::replace(fileName, text)) {
    ConsoleMessages::printMessage(kSaveFailed, fileName.c_str(), Error);
    std::exit(1);
  }
  ConsoleMessages::printMessage(kVaultSaved, fileName.c_str(), Info);
}
