#ifndef TESSIVAR_MESSAGES_CONSOLEMESSAGES_H
#define TESSIVAR_MESSAGES_CONSOLEMESSAGES_H

#include <cstdint>
#include <string>

// Number of a catalogue entry (1 to 53); any other number names the
// fallback text "Message Not Found!".
typedef std::int32_t MessageId;

// The catalogue entries by name, in catalogue order.
const MessageId kChangeVaultPasswordTitle = 1;
const MessageId kCreateRecordTitle = 2;
const MessageId kRecordCharactersNotAllowed = 3;
const MessageId kDeleteRecordTitle = 4;
const MessageId kDescriptionSet = 5;
const MessageId kDisplayRecordsTitle = 6;
const MessageId kEditRecordTitle = 7;
const MessageId kErrorPrefix = 8;
const MessageId kNewVaultAssumed = 9;
const MessageId kCurrentPasswordIncorrect = 10;
const MessageId kInfoPrefix = 11;
const MessageId kInvalidMenuOption = 12;
const MessageId kNameSet = 13;
const MessageId kNoRecords = 14;
const MessageId kPasswordBlank = 15;
const MessageId kPasswordSet = 16;
const MessageId kEnterKeepsValues = 17;
const MessageId kPromptPrefix = 18;
const MessageId kVaultNotOpened = 19;
const MessageId kSaveAndQuitTitle = 20;
const MessageId kRecordCreated = 21;
const MessageId kRecordDeleted = 22;
const MessageId kRecordEdited = 23;
const MessageId kRecordFound = 24;
const MessageId kRecordAlreadyExists = 25;
const MessageId kRecordNameBlank = 26;
const MessageId kRecordNotFound = 27;
const MessageId kSelected = 28;
const MessageId kAskDescription = 29;
const MessageId kAskDescriptionWithCurrent = 30;
const MessageId kAskName = 31;
const MessageId kAskNameWithCurrent = 32;
const MessageId kAskRecordToDelete = 33;
const MessageId kAskRecordToEdit = 34;
const MessageId kAskMenuOption = 35;
const MessageId kAskPassword = 36;
const MessageId kAskPasswordWithCurrent = 37;
const MessageId kAskUsername = 38;
const MessageId kAskUsernameWithCurrent = 39;
const MessageId kAskVaultUsername = 40;
const MessageId kAskVaultPassword = 41;
const MessageId kAskCurrentVaultPassword = 42;
const MessageId kAskNewVaultPassword = 43;
const MessageId kEncryptFailed = 44;
const MessageId kDigestFailed = 45;
const MessageId kSaveFailed = 46;
const MessageId kUsernameCharactersNotAllowed = 47;
const MessageId kUsernameBlank = 48;
const MessageId kUsernameSet = 49;
const MessageId kVaultLoaded = 50;
const MessageId kVaultPasswordChanged = 51;
const MessageId kVaultSaved = 52;
const MessageId kWarningPrefix = 53;

// How a message is printed. Any value outside 1 to 4 prints as Info.
enum MessageKind : std::int32_t {
  Info = 1,
  Warning = 2,
  Error = 3,
  Prompt = 4,
};

// The console's fixed texts and the only code that prints them. Stateless:
// every operation is static and the class is never instantiated.
class ConsoleMessages {
 public:
  ConsoleMessages() {}
  ~ConsoleMessages() {}

  // The catalogue text of `id`, or "Message Not Found!". Never null; valid
  // for the whole run.
  static const char* messageText(MessageId id);

  // Writes formatMessage(id, value, kind); each line end flushes.
  static void printMessage(MessageId id, const char* value, MessageKind kind);

  // What printMessage writes: a line end, the kind's prefix and the text of
  // `id` with its first "{*}" replaced by `value` (null: no replacement; the
  // placeholder stays), then, unless `kind` is Prompt, a second line end.
  static std::string formatMessage(MessageId id, const char* value, MessageKind kind);

  // Writes a line end, then the five lines of the banner box, each ended.
  static void printBanner();

  // Writes a line end, then the six numbered menu lines, each ended.
  static void printMainMenu();
};

#endif  // TESSIVAR_MESSAGES_CONSOLEMESSAGES_H
