#include "console/VaultConsole.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "console/HiddenInput.h"
#include "messages/ConsoleMessages.h"

namespace {

// The option that a number outside the range of int stands for: none.
const int kNoOption = -1;

// At the end of standard input the run cannot go on: it ends with status 1
// and writes nothing, rather than repeat the prompt forever.
[[noreturn]] void endOfInput() {
  std::cout << std::endl;
  std::exit(1);
}

// Asks with prompt `id` (with `value`, or none) and returns the answer line.
std::string ask(MessageId id, const char* value = nullptr) {
  ConsoleMessages::printMessage(id, value, Prompt);
  std::string answer;
  if (!std::getline(std::cin, answer)) endOfInput();
  return answer;
}

// Asks with prompt `id` for a vault password, which a terminal does not
// echo. Echo goes off before the prompt shows, so that nothing typed after
// it appears, and comes back as soon as the line is read: before anything
// else is printed and before the run can end (std::exit destroys no local
// object). A stop once the prompt is out shows it again.
std::string askHidden(MessageId id) {
  std::string answer;
  bool read;
  {
    HiddenInput hidden(ConsoleMessages::formatMessage(id, nullptr, Prompt));
    ConsoleMessages::printMessage(id, nullptr, Prompt);
    hidden.flushPrompt();
    read = static_cast<bool>(std::getline(std::cin, answer));
  }
  if (!read) endOfInput();
  return answer;
}

// Converts an option line as atoi does (leading white space, one sign,
// digits up to the first non-digit; 0 when nothing converts), but gives
// kNoOption for a number that does not fit an int instead of wrapping.
int optionNumber(const std::string& line) {
  errno = 0;
  long value = std::strtol(line.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return kNoOption;
  return static_cast<int>(value);
}

// Tells which menu command was chosen: "Selected" with the command's title.
void printSelected(MessageId title) {
  ConsoleMessages::printMessage(kSelected, ConsoleMessages::messageText(title),
                                Info);
}

// Edits one field: asks with prompt `id`, showing the field's current value,
// until an empty answer keeps the value or the setter accepts a new one.
void editField(PasswordRecord& record, MessageId id,
               const std::string& (PasswordRecord::*get)() const,
               int (PasswordRecord::*set)(std::string)) {
  for (;;) {
    std::string answer = ask(id, (record.*get)().c_str());
    if (answer.empty() || (record.*set)(answer) == 0) return;
  }
}

}  // namespace

VaultConsole::VaultConsole() {}

VaultConsole::~VaultConsole() {}

void VaultConsole::run() {
  login();
  vault.load();
  for (;;) {
    switch (promptMenuOption()) {
      case 1:
        displayRecords();
        break;
      case 2:
        createRecord();
        break;
      case 3:
        editRecord();
        break;
      case 4:
        deleteRecord();
        break;
      case 5:
        changeVaultPassword();
        break;
      case 6:
        vault.save();
        return;
      default:
        ConsoleMessages::printMessage(kInvalidMenuOption, nullptr, Error);
        break;
    }
  }
}

void VaultConsole::login() {
  ConsoleMessages::printBanner();
  while (vault.setUsername(ask(kAskVaultUsername)) != 0) {
  }
  while (vault.setPassword(askHidden(kAskVaultPassword)) != 0) {
  }
}

int VaultConsole::promptMenuOption() {
  ConsoleMessages::printBanner();
  ConsoleMessages::printMainMenu();
  int option = 0;
  while (option == 0) option = optionNumber(ask(kAskMenuOption));
  return option;
}

void VaultConsole::displayRecords() {
  printSelected(kDisplayRecordsTitle);
  const std::vector<PasswordRecord> records = vault.getRecords();
  for (const PasswordRecord& record : records) record.print();
  if (records.empty()) ConsoleMessages::printMessage(kNoRecords, nullptr, Info);
}

void VaultConsole::createRecord() {
  PasswordRecord record;
  printSelected(kCreateRecordTitle);
  for (;;) {
    std::string name = ask(kAskName);
    if (name.empty()) {
      ConsoleMessages::printMessage(kRecordNameBlank, nullptr, Info);
      return;
    }
    if (vault.recordExists(name)) {
      ConsoleMessages::printMessage(kRecordAlreadyExists, name.c_str(), Error);
    } else if (record.setName(name) == 0) {
      break;
    }
  }
  while (record.setUsername(ask(kAskUsername)) != 0) {
  }
  while (record.setPassword(ask(kAskPassword)) != 0) {
  }
  while (record.setDescription(ask(kAskDescription)) != 0) {
  }
  vault.addRecord(record);
  ConsoleMessages::printMessage(kRecordCreated, nullptr, Info);
}

void VaultConsole::editRecord() {
  printSelected(kEditRecordTitle);
  const std::string wanted = ask(kAskRecordToEdit);
  PasswordRecord* record = vault.findRecord(wanted);
  if (record == nullptr) {
    ConsoleMessages::printMessage(kRecordNotFound, wanted.c_str(), Error);
    return;
  }
  ConsoleMessages::printMessage(kRecordFound, record->getName().c_str(), Info);
  ConsoleMessages::printMessage(kEnterKeepsValues, nullptr, Info);
  for (;;) {
    std::string name = ask(kAskNameWithCurrent, record->getName().c_str());
    if (name.empty()) break;
    // The record's own current name counts as taken too.
    if (vault.recordExists(name)) {
      ConsoleMessages::printMessage(kRecordAlreadyExists, name.c_str(), Error);
    } else if (record->setName(name) == 0) {
      break;
    }
  }
  editField(*record, kAskUsernameWithCurrent, &PasswordRecord::getUsername,
            &PasswordRecord::setUsername);
  editField(*record, kAskPasswordWithCurrent, &PasswordRecord::getPassword,
            &PasswordRecord::setPassword);
  editField(*record, kAskDescriptionWithCurrent,
            &PasswordRecord::getDescription, &PasswordRecord::setDescription);
  ConsoleMessages::printMessage(kRecordEdited, nullptr, Info);
}

void VaultConsole::deleteRecord() {
  printSelected(kDeleteRecordTitle);
  const std::string name = ask(kAskRecordToDelete);
  if (!vault.recordExists(name)) {
    ConsoleMessages::printMessage(kRecordNotFound, name.c_str(), Error);
    return;
  }
  vault.deleteRecord(name);
  ConsoleMessages::printMessage(kRecordDeleted, name.c_str(), Info);
}

void VaultConsole::changeVaultPassword() {
  printSelected(kChangeVaultPasswordTitle);
  const std::string current = askHidden(kAskCurrentVaultPassword);
  // An empty answer is wrong without a digest, and so is one holding a NUL
  // byte, which no vault password can hold.
  const bool digestible = !current.empty() && current.find('\0') == std::string::npos;
  std::string digest;
  if (digestible) cipher.digest(current.c_str(), digest);
  if (!digestible || digest != vault.getPasswordDigest()) {
    ConsoleMessages::printMessage(kCurrentPasswordIncorrect, nullptr, Error);
    std::exit(1);
  }
  while (vault.setPassword(askHidden(kAskNewVaultPassword)) != 0) {
  }
  ConsoleMessages::printMessage(kVaultPasswordChanged,
                                vault.getUsername().c_str(), Info);
}
