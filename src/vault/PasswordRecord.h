#ifndef TESSIVAR_VAULT_PASSWORDRECORD_H
#define TESSIVAR_VAULT_PASSWORDRECORD_H

#include <string>

// The characters that no value stored through a setter may hold: the vault
// document writes values unescaped between double quotation marks.
extern const char recordForbiddenCharacters[];

// One stored credential: four byte strings. A plain value type.
class PasswordRecord {
 public:
  // All four fields empty.
  PasswordRecord();
  // Takes the four values unchanged; checks and prints nothing.
  PasswordRecord(std::string name, std::string username, std::string password,
                 std::string description);

  // Each setter refuses a value that holds a character of
  // recordForbiddenCharacters or a NUL byte (kRecordCharactersNotAllowed,
  // result -1, field unchanged); otherwise it stores the value, prints its
  // confirmation with the value and returns 0.
  int setName(std::string value);
  int setUsername(std::string value);
  int setPassword(std::string value);
  int setDescription(std::string value);

  // The stored values themselves, not copies: valid as long as the record.
  const std::string& getName() const;
  const std::string& getUsername() const;
  const std::string& getPassword() const;
  const std::string& getDescription() const;

  // Writes the record to standard output as four labelled lines, password in
  // clear.
  void print() const;

 private:
  std::string name;
  std::string username;
  std::string password;
  std::string description;
};

#endif  // TESSIVAR_VAULT_PASSWORDRECORD_H
