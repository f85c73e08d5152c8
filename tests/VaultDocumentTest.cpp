#include "vault/VaultDocument.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/CipherUtility.h"

namespace {

// Digest of "correct horse".
const std::string kDigest = "3CB4E732631F47E6EB961F34554B7CDE";
const std::string kHeader = "<Tessivar vaultPassword=\"" + kDigest + "\">";
const std::string kRootEnd = "</Tessivar>";

std::string element(const std::string& name, const std::string& username,
                    const std::string& password, const std::string& description) {
  return "<Record name=\"" + name + "\" username=\"" + username + "\" password=\"" + password +
         "\" description=\"" + description + "\"/>";
}

// The four fields of a record, joined for comparison and failure messages.
std::string fields(const PasswordRecord& r) {
  return "[" + r.getName() + "|" + r.getUsername() + "|" + r.getPassword() + "|" +
         r.getDescription() + "]";
}

std::string fields(const std::vector<PasswordRecord>& records) {
  std::string out;
  for (const PasswordRecord& r : records) out += fields(r);
  return out;
}

TEST(VaultDocumentTest, BuildWritesTheExactDocument) {
  struct Case {
    const char* label;
    std::vector<PasswordRecord> records;
    std::string expected;
    size_t length;
  } cases[] = {
      {"no records", {}, kHeader + kRootEnd, 70},
      // Each attribute's two quotation marks stand side by side.
      {"one record, all fields empty",
       {PasswordRecord()},
       kHeader + "<Record name=\"\" username=\"\" password=\"\" description=\"\"/>" + kRootEnd,
       126},
      // 18 bytes of values make 144 bytes, a multiple of the block size.
      {"values of 18 bytes in all",
       {PasswordRecord("Mail", "alice", "hunter2", "ab")},
       kHeader + element("Mail", "alice", "hunter2", "ab") + kRootEnd,
       144},
      {"records in list order, values unescaped",
       {PasswordRecord("B", "it's", "a&b;c", "C:\\x {*}"), PasswordRecord("A", " ", "", "\xC3\xA9\xFF")},
       kHeader + element("B", "it's", "a&b;c", "C:\\x {*}") + element("A", " ", "", "\xC3\xA9\xFF") +
           kRootEnd,
       70 + 2 * 56 + 1 + 4 + 5 + 8 + 1 + 1 + 0 + 3},
  };
  for (const Case& c : cases) {
    std::string document = VaultDocument::build(kDigest, c.records);
    EXPECT_EQ(c.expected, document) << c.label;
    EXPECT_EQ(c.length, document.size()) << c.label;
  }
}

TEST(VaultDocumentTest, ParseGivesBackWhatBuildWrote) {
  // Every byte that a setter lets through, in one value.
  std::string allowed;
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (std::string("=\"/<>").find(c) == std::string::npos) allowed += c;
  }
  const std::vector<PasswordRecord> records = {
      PasswordRecord("first", "u", "p", "d"),
      PasswordRecord("", "", "", ""),
      PasswordRecord(allowed, " blanks ", "it's & co; {*}", "back\\slash"),
      PasswordRecord("first", "duplicate", "name", "kept"),
  };
  std::vector<PasswordRecord> loaded;
  ASSERT_TRUE(VaultDocument::parse(VaultDocument::build(kDigest, records), kDigest, loaded));
  EXPECT_EQ(fields(records), fields(loaded));
}

TEST(VaultDocumentTest, ParseAcceptsWhatTheReaderReadsAlike) {
  const std::string ab = fields(PasswordRecord("a", "b", "c", "d"));
  struct Case {
    const char* label;
    std::string document;
    std::string expected;
  } cases[] = {
      {"no records", kHeader + kRootEnd, ""},
      {"no closing root tag", kHeader + element("a", "b", "c", "d"), ab},
      {"text after the last element", kHeader + element("a", "b", "c", "d") + kRootEnd + " tail\n",
       ab},
      {"text between header and elements", kHeader + "\n  " + element("a", "b", "c", "d") + " \n" +
                                               kRootEnd,
       ab},
      {"extra attributes between the four",
       kHeader + "<Record name=\"a\" id=\"7\" username=\"b\" kind=\"x\" password=\"c\" note=\"\" "
                 "description=\"d\"/>" + kRootEnd,
       ab},
      {"extra attribute after the digest", "<Tessivar vaultPassword=\"" + kDigest +
                                               "\" version=\"2\">" + element("a", "b", "c", "d"),
       ab},
      {"duplicate names in document order",
       kHeader + element("a", "1", "", "") + element("a", "2", "", "") + kRootEnd,
       fields(PasswordRecord("a", "1", "", "")) + fields(PasswordRecord("a", "2", "", ""))},
      // Loaded values are not validated: the characters a setter refuses
      // still load where they do not end a value or an element.
      {"unvalidated values", kHeader + element("a=b", "<x", "y>", "1 > 0") + kRootEnd,
       fields(PasswordRecord("a=b", "<x", "y>", "1 > 0"))},
  };
  for (const Case& c : cases) {
    std::vector<PasswordRecord> records;
    EXPECT_TRUE(VaultDocument::parse(c.document, kDigest, records)) << c.label;
    EXPECT_EQ(c.expected, fields(records)) << c.label;
  }
}

TEST(VaultDocumentTest, ParseAppendsAfterExistingRecords) {
  std::vector<PasswordRecord> records = {PasswordRecord("old", "", "", "")};
  ASSERT_TRUE(VaultDocument::parse(kHeader + element("new", "", "", "") + kRootEnd, kDigest,
                                   records));
  EXPECT_EQ("[old|||][new|||]", fields(records));
}

// Every document that the reader would misread or must refuse is refused as a
// whole: no record of it is taken, even when well-formed elements come first.
TEST(VaultDocumentTest, ParseRefusesAndLeavesRecordsUntouched) {
  const std::string good = element("ok", "u", "p", "d");
  const std::string nul(1, '\0');
  struct Case {
    const char* label;
    std::string document;
  } cases[] = {
      {"empty document", ""},
      {"no header", "<Vault vaultPassword=\"" + kDigest + "\">" + good + kRootEnd},
      {"header key misspelt", "<Tessivar vaultpassword=\"" + kDigest + "\">" + good + kRootEnd},
      {"another digest",
       "<Tessivar vaultPassword=\"D41D8CD98F00B204E9800998ECF8427E\">" + good + kRootEnd},
      {"digest in lower case",
       "<Tessivar vaultPassword=\"3cb4e732631f47e6eb961f34554b7cde\">" + good + kRootEnd},
      {"digest one character short",
       "<Tessivar vaultPassword=\"" + kDigest.substr(0, 31) + "\">" + good + kRootEnd},
      {"digest one character long", "<Tessivar vaultPassword=\"" + kDigest + "0\">" + good + kRootEnd},
      {"empty digest", "<Tessivar vaultPassword=\"\">" + good + kRootEnd},
      {"digest without its closing quotation mark",
       "<Tessivar vaultPassword=\"" + kDigest + ">" + good + kRootEnd},
      {"no \">\" at all", "<Tessivar vaultPassword=\"" + kDigest + "\""},
      {"first \">\" before the header key", "x>" + kHeader + good + kRootEnd},
      {"an element before the header", good + kHeader + kRootEnd},
      {"\"<Record\" with no \"/>\" after it",
       kHeader + good + "<Record name=\"a\" username=\"b\" password=\"c\" description=\"d\">" +
           kRootEnd},
      {"\"/>\" before the first \"<Record\"", kHeader + "/>" + good + kRootEnd},
      {"stray \"/>\" between two elements", kHeader + good + " /> " + good + kRootEnd},
      {"stray \"/>\" after the last element", kHeader + good + " /> " + kRootEnd},
      {"damaged \"<Record\" of the last element",
       kHeader + good + "<Rxcord name=\"n\" username=\"u\" password=\"p\" description=\"d\"/>" +
           kRootEnd},
      {"\"/>\" and no element", kHeader + "/>" + kRootEnd},
      {"element holding a second \"<Record\"",
       kHeader + "<Record name=\"a\" <Record name=\"b\" username=\"u\" password=\"p\" "
                 "description=\"d\"/>" + kRootEnd},
      // With a "/>" for each "<Record", only the nesting shows the fault.
      {"element holding a second \"<Record\", then a stray \"/>\"",
       kHeader + "<Record name=\"x\" " + good + " />" + kRootEnd},
      {"bare element", kHeader + good + "<Record/>" + kRootEnd},
      {"no name", kHeader + good + "<Record username=\"u\" password=\"p\" description=\"d\"/>" +
                      kRootEnd},
      {"no username",
       kHeader + good + "<Record name=\"n\" password=\"p\" description=\"d\"/>" + kRootEnd},
      {"no password",
       kHeader + good + "<Record name=\"n\" username=\"u\" description=\"d\"/>" + kRootEnd},
      {"no description",
       kHeader + good + "<Record name=\"n\" username=\"u\" password=\"p\"/>" + kRootEnd},
      {"attributes out of order",
       kHeader + good + "<Record name=\"n\" password=\"p\" username=\"u\" description=\"d\"/>" +
           kRootEnd},
      {"name without closing quotation mark",
       kHeader + good + "<Record name=\"n/>" + good + kRootEnd},
      {"description without closing quotation mark",
       kHeader + good + "<Record name=\"n\" username=\"u\" password=\"p\" description=\"d/>" +
           kRootEnd},
      {"NUL inside a value", kHeader + element("a" + nul + "b", "u", "p", "d") + kRootEnd},
      {"NUL after the last element", kHeader + good + kRootEnd + nul},
      {"NUL before the header", nul + kHeader + good + kRootEnd},
  };
  for (const Case& c : cases) {
    std::vector<PasswordRecord> records = {PasswordRecord("kept", "k", "k", "k")};
    EXPECT_FALSE(VaultDocument::parse(c.document, kDigest, records)) << c.label;
    EXPECT_EQ("[kept|k|k|k]", fields(records)) << c.label;
  }
}

TEST(VaultDocumentTest, WriteEncryptsTheDocumentWithTheDigestAsKey) {
  CipherUtility cipher;
  struct Case {
    const char* label;
    std::vector<PasswordRecord> records;
    size_t length;
  } cases[] = {
      {"no records", {}, 160},
      {"one record, all fields empty", {PasswordRecord()}, 256},
      // A 144-byte document: the padding adds a whole block.
      {"document a multiple of the block size", {PasswordRecord("Mail", "alice", "hunter2", "ab")},
       320},
      // 190 bytes: 12 blocks.
      {"two records", {PasswordRecord("a", "b", "c", "d"), PasswordRecord("e", "f", "g", "h")}, 384},
  };
  for (const Case& c : cases) {
    const std::string text = VaultDocument::write(kDigest, c.records, cipher);
    std::string expected;
    cipher.encrypt(VaultDocument::build(kDigest, c.records).c_str(), expected, kDigest);
    EXPECT_EQ(expected, text) << c.label;
    EXPECT_EQ(c.length, text.size()) << c.label;
    std::vector<PasswordRecord> reread;
    EXPECT_TRUE(VaultDocument::read(text, kDigest, cipher, reread)) << c.label;
    EXPECT_EQ(fields(c.records), fields(reread)) << c.label;
  }
}

TEST(VaultDocumentTest, WriteLetsTheCipherFailureThrough) {
  CipherUtility cipher;
  // A digest of no characters is a key of a length that AES refuses.
  EXPECT_THROW(VaultDocument::write("", {PasswordRecord("a", "b", "c", "d")}, cipher),
               CryptoPP::Exception);
}

TEST(VaultDocumentTest, ReadDecryptsWithTheDigestAsKey) {
  CipherUtility cipher;
  const std::string document = kHeader + element("a", "b", "c", "d") + kRootEnd;
  std::string text;
  cipher.encrypt(document.c_str(), text, kDigest);

  std::vector<PasswordRecord> records;
  ASSERT_TRUE(VaultDocument::read(text, kDigest, cipher, records));
  EXPECT_EQ("[a|b|c|d]", fields(records));

  // The same document encrypted under another key, a cut text and a text that
  // is not hexadecimal: no record is taken.
  const std::string otherDigest = "D41D8CD98F00B204E9800998ECF8427E";
  std::string foreign;
  cipher.encrypt(document.c_str(), foreign, otherDigest);
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"another key", foreign},
      {"cut by one block", text.substr(0, text.size() - 32)},
      {"cut by one byte", text.substr(0, text.size() - 2)},
      {"no hexadecimal digit", "not a vault"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    std::vector<PasswordRecord> kept = {PasswordRecord("kept", "", "", "")};
    EXPECT_FALSE(VaultDocument::read(c.text, kDigest, cipher, kept)) << c.label;
    EXPECT_EQ("[kept|||]", fields(kept)) << c.label;
  }
}

}  // namespace
