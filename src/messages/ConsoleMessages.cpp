/*
 * Holds the console's fixed texts as a numbered catalogue and turns them into output. messageText
 * maps an id to its entry or to a fallback. formatMessage builds a full message from that text, a
 * kind prefix taken from the same catalogue, and an optional value put in for the first "{*}".
 * printMessage writes that result to standard output. The banner and the main menu are printed
 * from their own tables, with the menu titles again looked up through messageText. Nothing is kept
 * between calls.
 */
#include "messages/ConsoleMessages.h"

#include <iostream>
#include <string>

namespace {

// Returned for any id outside the catalogue, so callers always get printable text.
const char kNotFound[] = "Message Not Found!";

// Entry i of the catalogue is kCatalogue[i - 1].
const char* const kCatalogue[] = {
    /*  1 */ "Change the Vault Password",
    /*  2 */ "Create a Password Record",
    /*  3 */ "The characters '=', '\"', '/', '<', and '>' are not allowed in record data.",
    /*  4 */ "Delete a Password Record",
    /*  5 */ "The description was set to \"{*}\".",
    /*  6 */ "Display Password Records",
    /*  7 */ "Edit a Password Record",
    /*  8 */ "[Error] ",
    /*  9 */ "An existing tessivar for the specified username \"{*}\" was not found--assuming new vault.",
    /* 10 */ "The specified current vault password entered is incorrect. Program will now exit without saving for safety.",
    /* 11 */ "[Info] ",
    /* 12 */ "An invalid menu option number was specified.",
    /* 13 */ "The name was set to \"{*}\".",
    /* 14 */ "No records exist.",
    /* 15 */ "Password cannot be blank.",
    /* 16 */ "The password was set to \"{*}\".",
    /* 17 */ "Pressing Enter on the following prompts will retain existing values.",
    /* 18 */ ">> ",
    /* 19 */ "Unable to open tessivar for username \"{*}\" with the provided password.",
    /* 20 */ "Save Records and Quit",
    /* 21 */ "Record successfully created.",
    /* 22 */ "Record \"{*}\" was deleted successfully.",
    /* 23 */ "Record successfully edited.",
    /* 24 */ "Found a record with name \"{*}\".",
    /* 25 */ "A record with the name \"{*}\" already exists.",
    /* 26 */ "Record name cannot be blank--returning to main menu...",
    /* 27 */ "A record with the name \"{*}\" was not found. Note: names are case-sensitive.",
    /* 28 */ "Selected \"{*}\":",
    /* 29 */ "Specify a description and press Enter: ",
    /* 30 */ "Specify a description and press Enter ({*}): ",
    /* 31 */ "Specify a name and press Enter: ",
    /* 32 */ "Specify a name and press Enter ({*}): ",
    /* 33 */ "Specify the name of the record to delete and press Enter: ",
    /* 34 */ "Specify the name of the record to edit and press Enter: ",
    /* 35 */ "Specify an option number and press Enter: ",
    /* 36 */ "Specify a password and press Enter: ",
    /* 37 */ "Specify a password and press Enter ({*}): ",
    /* 38 */ "Specify a username and press Enter: ",
    /* 39 */ "Specify a username and press Enter ({*}): ",
    /* 40 */ "Specify vault username and press Enter: ",
    /* 41 */ "Specify vault password and press Enter: ",
    /* 42 */ "Specify current vault password and press Enter: ",
    /* 43 */ "Specify new vault password and press Enter: ",
    /* 44 */ "Unable to encrypt tessivar before saving to disk. CryptoPP::Exception: {*}",
    /* 45 */ "Unable to compute digest for password verification. CryptoPP::Exception: {*}",
    /* 46 */ "Unable to save tessivar file \"{*}\" to disk. Check local file and folder permissions.",
    /* 47 */ "Username cannot contain the characters: ? [ ] / \\ = + < > :; \" ' , * . { } !",
    /* 48 */ "Username cannot be blank.",
    /* 49 */ "The username was set to \"{*}\".",
    /* 50 */ "Existing tessivar file \"{*}\" was loaded successfully.",
    /* 51 */ "The vault password for user \"{*}\" was changed successfully.",
    /* 52 */ "Tessivar file \"{*}\" was saved successfully.",
    /* 53 */ "[Warning] ",
};

// Typed as MessageId so the range test in messageText compares signed values with signed values;
// with 53 entries it matches the last constant in the header.
const MessageId kCatalogueSize = sizeof(kCatalogue) / sizeof(kCatalogue[0]);

const char* const kBanner[] = {
    "+-----------------------------------------------+",
    "|                 Tessivar 1.0                  |",
    "|                                               |",
    "|  AES 256-Bit Encryption using Crypto++ 5.5.2  |",
    "+-----------------------------------------------+",
};

// The main menu: option number and the catalogue entry of its title.
struct MenuLine {
  int option;
  MessageId title;
};

// Printed in this order; each title comes from its id, not from its position in the catalogue.
const MenuLine kMainMenu[] = {
    {1, kDisplayRecordsTitle},
    {2, kCreateRecordTitle},
    {3, kEditRecordTitle},
    {4, kDeleteRecordTitle},
    {5, kChangeVaultPasswordTitle},
    {6, kSaveAndQuitTitle},
};

// Info, and any kind value other than Warning, Error or Prompt, falls to the default and gets the
// "[Info] " prefix.
MessageId prefixOf(MessageKind kind) {
  switch (kind) {
    case Warning:
      return kWarningPrefix;
    case Error:
      return kErrorPrefix;
    case Prompt:
      return kPromptPrefix;
    default:
      return kInfoPrefix;
  }
}

}  // namespace

// Ids start at 1: id 1 gives kCatalogue[0] and id 53 gives the last entry, while 0, a negative id
// or 54 gives kNotFound.
const char* ConsoleMessages::messageText(MessageId id) {
  if (id < 1 || id > kCatalogueSize) return kNotFound;
  return kCatalogue[id - 1];
}

std::string ConsoleMessages::formatMessage(MessageId id, const char* value,
                                          MessageKind kind) {
  std::string text = messageText(id);
  // The prefix goes in front before the placeholder search; no prefix holds "{*}", so the search
  // still lands in the message text.
  text.insert(0, messageText(prefixOf(kind)));
  if (value != nullptr) {
    std::string::size_type at = text.find("{*}");
    // Only the first "{*}" is replaced, and the inserted value is not scanned again. For example,
    // kNameSet with "mail" and Info gives "\n[Info] The name was set to \"mail\".\n".
    if (at != std::string::npos) text.replace(at, 3, value);
  }
  text.insert(0, "\n");
  // A prompt stays on its line so that the answer is typed after it.
  if (kind != Prompt) text += '\n';
  return text;
}

void ConsoleMessages::printMessage(MessageId id, const char* value,
                                   MessageKind kind) {
  // The text starts with its line end, written by std::endl to flush; a
  // message that is no prompt ends with one too, flushed as well.
  const std::string text = formatMessage(id, value, kind);
  // std::endl already wrote the leading line end, so the text's own first character is skipped
  // rather than written twice.
  std::cout << std::endl << text.substr(1);
  // A prompt is not flushed here; reading std::cin flushes std::cout first, since the two are tied
  // by default.
  if (kind != Prompt) std::cout.flush();
}

void ConsoleMessages::printBanner() {
  std::cout << std::endl;
  for (const char* line : kBanner) std::cout << line << std::endl;
}

void ConsoleMessages::printMainMenu() {
  std::cout << std::endl;
  for (const MenuLine& line : kMainMenu) {
    // Each line reads like "(1) Display Password Records".
    std::cout << "(" << line.option << ") " << messageText(line.title)
              << std::endl;
  }
}
