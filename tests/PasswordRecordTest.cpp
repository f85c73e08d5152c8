/*
 * Tests PasswordRecord's four fields through a table of member-function pointers, so every check
 * runs alike over name, username, password and description. A setter stores any value byte for
 * byte, prints an info confirmation and returns 0. A value holding '=', '"', '/', '<', '>' or a
 * NUL byte is refused: the setter returns -1, prints one error line and leaves every field
 * unchanged. The four-value constructor applies no check and prints nothing, and print lays the
 * fields out under fixed labels.
 */
#include "vault/PasswordRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "ConsoleText.h"

namespace {

// Message 3 with the error prefix. It is the same for whichever field refuses the value.
const char kRefused[] =
    "\n[Error] The characters '=', '\"', '/', '<', and '>' are not allowed in record "
    "data.\n";

// One of the four fields: its setter, its getter and the text that its
// confirmation puts before the value.
struct Field {
  const char* label;
  int (PasswordRecord::*set)(std::string);
  const std::string& (PasswordRecord::*get)() const;
  const char* confirmation;
};

const Field kFields[] = {
    {"name", &PasswordRecord::setName, &PasswordRecord::getName,
     "\n[Info] The name was set to \""},
    {"username", &PasswordRecord::setUsername, &PasswordRecord::getUsername,
     "\n[Info] The username was set to \""},
    {"password", &PasswordRecord::setPassword, &PasswordRecord::getPassword,
     "\n[Info] The password was set to \""},
    {"description", &PasswordRecord::setDescription, &PasswordRecord::getDescription,
     "\n[Info] The description was set to \""},
};

// The value is inserted unescaped: for an empty name the result is "\n[Info] The name was set to
// \"\".\n".
std::string confirmed(const Field& field, const std::string& value) {
  return field.confirmation + value + "\".\n";
}

std::string printed(const PasswordRecord& record) {
  CapturedStdout out;
  record.print();
  return out.text();
}

TEST(PasswordRecordTest, SettersStoreValuesByteForByteAndConfirmThem) {
  const std::string values[] = {
      "",                      // the confirmation's quotation marks stand together
      "   ",                   // blanks only
      "it's",                  // apostrophe
      "C:\\Users\\me",         // backslashes, colon
      "a&b;c?d{e}f!",          // ampersand, semicolon, question mark, braces
      "{*}",                   // the message placeholder, shown intact
      "x{*}y{*}",              // more than one placeholder
      "\xC3\xA9t\xC3\xA9\xFF", // bytes above 127
      " padded ",              // blanks at both ends are kept
  };
  for (const Field& field : kFields) {
    for (const std::string& value : values) {
      // Starting from non-empty values makes it visible when an empty value is stored.
      PasswordRecord record("n0", "u0", "p0", "d0");
      CapturedStdout out;
      // The parentheses are needed because .* binds more loosely than the call.
      EXPECT_EQ(0, (record.*field.set)(value)) << field.label << " <" << value << ">";
      EXPECT_EQ(value, (record.*field.get)()) << field.label << " <" << value << ">";
      EXPECT_EQ(confirmed(field, value), out.text()) << field.label << " <" << value << ">";
    }
  }
}

TEST(PasswordRecordTest, SettingTheSameValueAgainConfirmsAgain) {
  for (const Field& field : kFields) {
    PasswordRecord record;
    CapturedStdout out;
    EXPECT_EQ(0, (record.*field.set)("same")) << field.label;
    EXPECT_EQ(0, (record.*field.set)("same")) << field.label;
    EXPECT_EQ(confirmed(field, "same") + confirmed(field, "same"), out.text()) << field.label;
  }
}

TEST(PasswordRecordTest, SettersRefuseForbiddenCharactersAndNulAnywhere) {
  // Each of the five mark-up characters, and a NUL byte, as the only, first,
  // middle and last character.
  const std::string forbidden[] = {"=", "\"", "/", "<", ">", std::string(1, '\0')};
  for (const Field& field : kFields) {
    for (const std::string& c : forbidden) {
      const std::string values[] = {c, c + "abc", "ab" + c + "c", "abc" + c};
      for (const std::string& value : values) {
        // The label names the character and its position: "ab=c" reports position 2, and a NUL is
        // shown as the word NUL.
        const std::string label = std::string(field.label) + " <" +
                                  (c[0] == '\0' ? std::string("NUL") : c) + "> in " +
                                  std::to_string(value.size()) + "-byte value at " +
                                  std::to_string(value.find(c));
        PasswordRecord record("n0", "u0", "p0", "d0");
        CapturedStdout out;
        EXPECT_EQ(-1, (record.*field.set)(value)) << label;
        EXPECT_EQ(kRefused, out.text()) << label;
        // All four getters are checked, not only the one for the field being set, so a refusal
        // must leave every field as it was.
        EXPECT_EQ("n0", record.getName()) << label;
        EXPECT_EQ("u0", record.getUsername()) << label;
        EXPECT_EQ("p0", record.getPassword()) << label;
        EXPECT_EQ("d0", record.getDescription()) << label;
      }
    }
  }
}

TEST(PasswordRecordTest, RefusedValueLeavesAFreshRecordEmpty) {
  for (const Field& field : kFields) {
    PasswordRecord record;
    CapturedStdout out;
    // On a default record, a refused value leaves the field empty.
    EXPECT_EQ(-1, (record.*field.set)("a=b")) << field.label;
    EXPECT_EQ("", (record.*field.get)()) << field.label;
    EXPECT_EQ(kRefused, out.text()) << field.label;
  }
}

TEST(PasswordRecordTest, FourValueConstructorTakesAnythingSilently) {
  std::string output;
  {
    CapturedStdout out;
    // The constructor bypasses the setters, so forbidden characters are stored and nothing is
    // printed.
    PasswordRecord record("a=b", "\"q\"", "</x>", "c/d");
    output = out.text();
    EXPECT_EQ("a=b", record.getName());
    EXPECT_EQ("\"q\"", record.getUsername());
    EXPECT_EQ("</x>", record.getPassword());
    EXPECT_EQ("c/d", record.getDescription());
  }
  EXPECT_EQ("", output);
  EXPECT_EQ(
      "\n(+) Name: a=b"
      "\n    (-) Username: \"q\""
      "\n    (-) Password: </x>"
      "\n    (-) Description: c/d\n",
      printed(PasswordRecord("a=b", "\"q\"", "</x>", "c/d")));
}

TEST(PasswordRecordTest, PrintLayout) {
  struct Case {
    const char* label;
    // Each case holds its record by value and prints it as stored, blanks and placeholders
    // included.
    PasswordRecord record;
    const char* expected;
  } cases[] = {
      {"plain", PasswordRecord("Mail", "me@example.org", "s3cret pass", "work account"),
       "\n(+) Name: Mail"
       "\n    (-) Username: me@example.org"
       "\n    (-) Password: s3cret pass"
       "\n    (-) Description: work account\n"},
      // The blank at the end of every label stays.
      {"all fields empty", PasswordRecord(),
       "\n(+) Name: "
       "\n    (-) Username: "
       "\n    (-) Password: "
       "\n    (-) Description: \n"},
      {"printed as stored", PasswordRecord(" x ", "\\", "{*}", "\xC3\xA9"),
       "\n(+) Name:  x "
       "\n    (-) Username: \\"
       "\n    (-) Password: {*}"
       "\n    (-) Description: \xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, printed(c.record)) << c.label;
  }
}

}  // namespace
