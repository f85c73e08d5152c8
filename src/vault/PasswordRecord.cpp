/*
 * Keeps the four text fields of one credential. Each setter changes its field only after the
 * shared check in setField passes, then prints a confirmation that echoes the stored value. The
 * full constructor stores its values as given, with neither check nor message, and print writes
 * all four fields with the password in clear.
 */
#include "vault/PasswordRecord.h"

#include <iostream>
#include <utility>

#include "messages/ConsoleMessages.h"

const char recordForbiddenCharacters[] = "=\"/<>";

namespace {

// Stores `value` in `field` and confirms with message `confirmation`, or
// refuses it with kRecordCharactersNotAllowed. A NUL byte is refused too: the
// document is encrypted only up to its first NUL, so the rest would be lost
// at save.
int setField(std::string& field, std::string value, MessageId confirmation) {
  // find_first_of with a char array stops at the array's terminating NUL, so a NUL byte in the
  // value needs its own search.
  if (value.find_first_of(recordForbiddenCharacters) != std::string::npos ||
      value.find('\0') != std::string::npos) {
    ConsoleMessages::printMessage(kRecordCharactersNotAllowed, nullptr, Error);
    return -1;
  }
  // The field changes only after the check passes, so a refused value leaves the old one in place.
  field = std::move(value);
  // The stored value is echoed through c_str, and the NUL check keeps that from cutting it short.
  ConsoleMessages::printMessage(confirmation, field.c_str(), Info);
  return 0;
}

}  // namespace

PasswordRecord::PasswordRecord() {}

PasswordRecord::PasswordRecord(std::string name, std::string username,
                               std::string password, std::string description)
    : name(std::move(name)),
      username(std::move(username)),
      password(std::move(password)),
      description(std::move(description)) {}

int PasswordRecord::setName(std::string value) {
  return setField(name, std::move(value), kNameSet);
}

int PasswordRecord::setUsername(std::string value) {
  return setField(username, std::move(value), kUsernameSet);
}

int PasswordRecord::setPassword(std::string value) {
  return setField(password, std::move(value), kPasswordSet);
}

int PasswordRecord::setDescription(std::string value) {
  return setField(description, std::move(value), kDescriptionSet);
}

const std::string& PasswordRecord::getName() const { return name; }
const std::string& PasswordRecord::getUsername() const { return username; }
const std::string& PasswordRecord::getPassword() const { return password; }
const std::string& PasswordRecord::getDescription() const {
  return description;
}

void PasswordRecord::print() const {
  std::cout << std::endl << "(+) Name: " << name;
  std::cout << std::endl << "    (-) Username: " << username;
  std::cout << std::endl << "    (-) Password: " << password;
  std::cout << std::endl << "    (-) Description: " << description << std::endl;
}
