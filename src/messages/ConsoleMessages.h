#ifndef TESSIVAR_MESSAGES_CONSOLEMESSAGES_H
#define TESSIVAR_MESSAGES_CONSOLEMESSAGES_H

#include <cstdint>

// Number of a catalogue entry (1 to 53); any other number names the
// fallback text "Message Not Found!".
typedef std::int32_t MessageId;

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

  // Writes a line end, the kind's prefix and the text of `id` with its first
  // "{*}" replaced by `value` (null: no replacement; the placeholder stays),
  // then, unless `kind` is Prompt, a second line end. Line ends flush.
  static void printMessage(MessageId id, const char* value, MessageKind kind);

  // Writes a line end, then the five lines of the banner box, each ended.
  static void printBanner();

  // Writes a line end, then the six numbered menu lines, each ended.
  static void printMainMenu();
};

#endif  // TESSIVAR_MESSAGES_CONSOLEMESSAGES_H
