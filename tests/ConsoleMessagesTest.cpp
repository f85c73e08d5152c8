/*
 * Tests ConsoleMessages: the catalogue read through messageText, the formatting done by
 * formatMessage and printMessage, and the banner and main menu. The printed helper captures
 * standard output around a single printMessage call. Each case also checks formatMessage's return
 * value, so what is printed must equal what is formatted. The expected texts fix catalogue ids 1
 * to 53, the "{*}" placeholder that a value replaces, the kind prefixes and line ends, and that
 * substitution leaves the catalogue text itself unchanged.
 */
#include "messages/ConsoleMessages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ConsoleText.h"

namespace {

std::string printed(MessageId id, const char* value, MessageKind kind) {
  CapturedStdout out;
  ConsoleMessages::printMessage(id, value, kind);
  return out.text();
}

// Every id outside 1 to 53, including 0, negatives and the smallest int, gets the fallback text.
// The smallest int is written as -2147483647 - 1 so that the literal stays an int.
TEST(MessageTextTest, CatalogueEntriesAndFallback) {
  struct Case {
    MessageId id;
    const char* text;
  } cases[] = {
      {0, "Message Not Found!"},
      {54, "Message Not Found!"},
      {99, "Message Not Found!"},
      {-1, "Message Not Found!"},
      {-2147483647 - 1, "Message Not Found!"},
      {1, "Change the Vault Password"},
      {3, "The characters '=', '\"', '/', '<', and '>' are not allowed in record data."},
      {8, "[Error] "},
      {11, "[Info] "},
      {18, ">> "},
      {35, "Specify an option number and press Enter: "},
      {47, "Username cannot contain the characters: ? [ ] / \\ = + < > :; \" ' , * . { } !"},
      {53, "[Warning] "},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.text, ConsoleMessages::messageText(c.id)) << "id " << c.id;
  }
}

TEST(MessageTextTest, PlaceholdersAndTrailingBlanksStandWhereTheCatalogueSays) {
  // The ids whose catalogue text holds "{*}".
  const MessageId withPlaceholder[] = {5,  9,  13, 16, 19, 22, 24, 25, 27, 28, 30,
                                       32, 37, 39, 44, 45, 46, 49, 50, 51, 52};
  for (MessageId id = 1; id <= 53; ++id) {
    std::string text = ConsoleMessages::messageText(id);
    bool expected = std::find(std::begin(withPlaceholder), std::end(withPlaceholder), id) !=
                    std::end(withPlaceholder);
    EXPECT_EQ(expected, text.find("{*}") != std::string::npos) << "id " << id;
    // Prompts 29 to 43 end in ": ", and the prefix entries 8, 11, 18 and 53 end in a blank, so
    // that the text that follows is set apart.
    bool prompt = id >= 29 && id <= 43;
    bool endsWithBlank = !text.empty() && text.back() == ' ';
    EXPECT_EQ(prompt || id == 8 || id == 11 || id == 18 || id == 53, endsWithBlank)
        << "id " << id;
    if (prompt) {
      EXPECT_EQ(": ", text.substr(text.size() - 2)) << "id " << id;
    }
  }
}

TEST(PrintMessageTest, PrefixSubstitutionAndLineEnds) {
  struct Case {
    const char* label;
    MessageId id;
    const char* value;  // null: no value
    int kind;
    const char* expected;
  } cases[] = {
      {"info with value", 13, "abc", Info, "\n[Info] The name was set to \"abc\".\n"},
      {"prompt without value", 40, nullptr, Prompt, "\n>> Specify vault username and press Enter: "},
      {"empty value removes placeholder", 30, "", Prompt,
       "\n>> Specify a description and press Enter (): "},
      {"no value keeps placeholder", 22, nullptr, Info,
       "\n[Info] Record \"{*}\" was deleted successfully.\n"},
      {"value ignored without placeholder", 14, "ignored", Info, "\n[Info] No records exist.\n"},
      {"value holding placeholder is not searched again", 13, "{*}", Info,
       "\n[Info] The name was set to \"{*}\".\n"},
      {"value inserted unescaped", 13, "a \"b\" \\c", Info,
       "\n[Info] The name was set to \"a \"b\" \\c\".\n"},
      {"kind 0 prints as info", 14, nullptr, 0, "\n[Info] No records exist.\n"},
      {"kind 5 prints as info", 14, nullptr, 5, "\n[Info] No records exist.\n"},
      {"kind -1 prints as info", 14, nullptr, -1, "\n[Info] No records exist.\n"},
      {"warning", 14, nullptr, Warning, "\n[Warning] No records exist.\n"},
      {"error", 15, nullptr, Error, "\n[Error] Password cannot be blank.\n"},
      {"unknown id with error kind", 0, nullptr, Error, "\n[Error] Message Not Found!\n"},
      {"unknown id ignores value", 54, "x", Info, "\n[Info] Message Not Found!\n"},
      {"error with value", 46, "bob.dat", Error,
       "\n[Error] Unable to save tessivar file \"bob.dat\" to disk. Check local file and "
       "folder permissions.\n"},
  };
  for (const Case& c : cases) {
    // The kind is held as an int so that 0, 5 and -1, which lie outside the named kinds, can be
    // cast. All three print with the info prefix.
    const MessageKind kind = static_cast<MessageKind>(c.kind);
    // Every message starts with a line end and its prefix. A non-prompt ends with a line end,
    // while a prompt does not, so the user's input follows on the same line.
    EXPECT_EQ(c.expected, printed(c.id, c.value, kind)) << c.label;
    EXPECT_EQ(c.expected, ConsoleMessages::formatMessage(c.id, c.value, kind)) << c.label;
  }
}

TEST(PrintMessageTest, CatalogueKeepsItsPlaceholderBetweenCalls) {
  CapturedStdout out;
  ConsoleMessages::printMessage(13, "first", Info);
  ConsoleMessages::printMessage(13, "second", Info);
  EXPECT_EQ(
      "\n[Info] The name was set to \"first\".\n"
      "\n[Info] The name was set to \"second\".\n",
      out.text());
  // After two substitutions the catalogue entry still holds "{*}", so each substitution works on a
  // copy.
  EXPECT_STREQ("The name was set to \"{*}\".", ConsoleMessages::messageText(13));
}

TEST(BannerAndMenuTest, ExactOutput) {
  std::string banner;
  std::string menu;
  {
    CapturedStdout out;
    ConsoleMessages::printBanner();
    banner = out.text();
  }
  {
    CapturedStdout out;
    ConsoleMessages::printMainMenu();
    menu = out.text();
  }
  // ConsoleText.h supplies the exact expected text.
  EXPECT_EQ(console::banner(), banner);
  EXPECT_EQ(console::mainMenu(), menu);
}

}  // namespace
