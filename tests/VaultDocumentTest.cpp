#include "vault/VaultDocument.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DocumentCases.h"
#include "VaultText.h"
#include "cipher/CipherUtility.h"

namespace {

using Reader = std::function<bool(const std::string&, std::vector<PasswordRecord>&)>;

// Reads the cases of `cases` whose verdict is `accepted` with `read` into a
// list that already holds a record: an accepted case appends its records
// after it, a refused one leaves the list as it was.
void expectVerdicts(const std::vector<DocumentCase>& cases, bool accepted, const Reader& read) {
  const PasswordRecord kept("kept", "k", "k", "k");
  for (const DocumentCase& c : cases) {
    if (c.accepted != accepted) continue;
    std::vector<PasswordRecord> records = {kept};
    EXPECT_EQ(accepted, read(c.text, records)) << c.name;
    EXPECT_EQ(fields(kept) + fields(c.records), fields(records)) << c.name;
  }
}

bool parseDocument(const std::string& document, std::vector<PasswordRecord>& records) {
  return VaultDocument::parse(document, kDigest, records);
}

bool readVaultFile(const std::string& text, std::vector<PasswordRecord>& records) {
  CipherUtility cipher;
  return VaultDocument::read(text, kDigest, cipher, records);
}

TEST(VaultDocumentTest, BuildWritesTheExactDocument) {
  struct Case {
    const char* label;
    std::vector<PasswordRecord> records;
    std::string expected;
    size_t length;
  } cases[] = {
      {"no records", {}, header() + kRootEnd, 70},
      // Each attribute's two quotation marks stand side by side.
      {"one record, all fields empty",
       {PasswordRecord()},
       header() + "<Record name=\"\" username=\"\" password=\"\" description=\"\"/>" + kRootEnd,
       126},
      // 18 bytes of values make 144 bytes, a multiple of the block size.
      {"values of 18 bytes in all",
       {PasswordRecord("Mail", "alice", "hunter2", "ab")},
       header() + element("Mail", "alice", "hunter2", "ab") + kRootEnd,
       144},
      {"records in list order, values unescaped",
       {PasswordRecord("B", "it's", "a&b;c", "C:\\x {*}"),
        PasswordRecord("A", " ", "", "\xC3\xA9\xFF")},
       header() + element("B", "it's", "a&b;c", "C:\\x {*}") +
           element("A", " ", "", "\xC3\xA9\xFF") + kRootEnd,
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

TEST(VaultDocumentTest, ParseAcceptsAndAppendsAfterExistingRecords) {
  expectVerdicts(documentCases(), true, parseDocument);
}

// Every document that the reader would misread or must refuse is refused as a
// whole: no record of it is taken, even when well-formed elements come first.
TEST(VaultDocumentTest, ParseRefusesAndLeavesRecordsUntouched) {
  expectVerdicts(documentCases(), false, parseDocument);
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

// Vault files made by openssl, independently of the program's cipher: every
// document encrypted, and the same file written differently or damaged.
TEST(VaultDocumentTest, ReadDecryptsWithTheDigestAsKeyAndAppends) {
  expectVerdicts(vaultFileCases(), true, readVaultFile);
}

TEST(VaultDocumentTest, ReadRefusesAndLeavesRecordsUntouched) {
  expectVerdicts(vaultFileCases(), false, readVaultFile);
}

}  // namespace
