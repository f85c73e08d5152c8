// Runs the built program, logged in with the right password, on damaged
// copies of a valid vault file of three records. Each kind of damage has one
// outcome that follows from the file format alone, and every run is held to
// it:
// - a truncated file is refused (message 19), except the empty file, which is
//   an empty vault: the digits left make no whole, nonzero number of blocks,
//   or they end on a block of the document, whose text bytes are no valid
//   padding;
// - a digit replaced by a byte that is no digit is refused: an odd number of
//   digits is left, the decoder drops the lone last one, and the ciphertext
//   is one byte short of whole blocks. A NUL byte ends the text there, which
//   is a truncation. The same digit in lower case loads the same records;
// - a digit changed to another digit turns one 16-byte block of the document
//   into other bytes. Where that block holds any of the document's first 57
//   bytes, the header key and the stored digest, the file is refused: the
//   header key no longer begins the document and stands nowhere else in it,
//   or the stored digest differs. openssl confirms for each such file that
//   those bytes did change;
// - bytes that the decoder skips, inserted anywhere, and the whole file in
//   lower case load the same records.
// Every run must also end with exit status 1 at the end of its input, print
// nothing on standard error, leave the vault file byte for byte as it was
// and create no other file.
//
// The fuzz targets and their corpus replay run the pure reader in process and
// check that its verdicts agree with a reference reader and with each other.
// This test adds the program as built: the file read from disk, each verdict
// turned into exactly its output and exit status, the vault file never
// written or joined by another file while it is loaded; and the verdict that
// the format dictates for each kind of damage above, on a real vault.
//
// A digit changed to another digit in any later block is not run: the
// garbled block may leave a document that is refused, or one that loads with
// other records or fewer, depending on the bytes that AES gives, so such a
// run could only be held to "refused or loads something". The fuzz targets
// check the pure reader's verdict and records on such documents, the runs
// here hold both ways in which the program ends, and the record listing
// prints any bytes as they are stored (PasswordRecordTest).
//
// Each run logs in, asks for the record listing (option 1) and meets the end
// of its input, which ends the program with status 1 and writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "VaultText.h"

namespace {

const char kVaultUsername[] = "tester";

std::string fileName() { return std::string(kVaultUsername) + ".dat"; }

// Every truncation offset and every position in the plain build; one in
// POSITION_STRIDE under the sanitizers, whose runs take several times longer.
const size_t kStride = POSITION_STRIDE;

// No value holds a byte from 1 to 16, so no block of the document is valid
// padding.
const std::vector<std::vector<std::string>> kRecords = {
    {"mail", "alice", "s3cret", "inbox"},
    {"bank", "al", "pin 42", ""},
    {"git", "a.l", "x&y", "work"},
};

enum Expectation {
  kRefused,  // message 19, nothing loaded
  kLoaded,   // message 50 and the records of kRecords
  kEmpty,    // an empty file: an empty vault, no message
};

struct Case {
  std::string label;
  std::string content;  // of the vault file
  Expectation expected;
};

using Outcome = FileRunOutcome;

std::string input() {
  return std::string(kVaultUsername) + "\n" + kPassword + "\n1\n";
}

std::string expectedOutput(Expectation expected) {
  switch (expected) {
    case kRefused:
      return console::login() + console::cannotOpen(kVaultUsername);
    case kLoaded:
      return console::login() + console::loaded(fileName()) + console::menu() +
             console::display(kRecords) + console::menu() + "\n";
    case kEmpty:
      break;
  }
  return console::login() + console::menu() + console::display({}) + console::menu() + "\n";
}

std::string validDocument() {
  std::vector<std::string> elements;
  for (const std::vector<std::string>& r : kRecords) {
    elements.push_back(element(r[0], r[1], r[2], r[3]));
  }
  return document(elements);
}

// The vault file of kRecords, encrypted by openssl.
std::string validFile() {
  static const std::string file = encryptByOpenssl(validDocument(), kDigest);
  return file;
}

// Runs every case in a directory of its own, several at a time.
std::vector<Outcome> runCases(const std::vector<Case>& cases) {
  std::vector<FileRun> runs;
  for (const Case& c : cases) runs.push_back({c.content, input(), {}});
  return runEachOnFile(TESSIVAR_BINARY, fileName(), runs);
}

// What is wrong with `outcome` for `c`, or "" when nothing is.
std::string mismatch(const Case& c, const Outcome& outcome) {
  if (!outcome.run.err.empty()) return "wrote to standard error: " + outcome.run.err;
  if (outcome.run.status != 1) return "exit status " + std::to_string(outcome.run.status);
  if (outcome.fileAfter != c.content) return "the vault file changed";
  if (outcome.entries != std::vector<std::string>{fileName()}) {
    return "other files appeared next to the vault file";
  }
  if (outcome.run.out != expectedOutput(c.expected)) {
    return "unexpected output:\n" + outcome.run.out;
  }
  return "";
}

// Runs the cases and fails with the first few mismatches, each named by its
// case.
void expectOutcomes(const std::vector<Case>& cases) {
  const std::vector<Outcome> outcomes = runCases(cases);
  size_t failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string problem = mismatch(cases[i], outcomes[i]);
    if (problem.empty()) continue;
    if (++failures <= 10) ADD_FAILURE() << cases[i].label << ": " << problem;
  }
  EXPECT_EQ(failures, 0u) << "cases failed of " << cases.size();
}

bool isHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string describeByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  return "byte " + std::to_string(byte);
}

std::string replaced(const std::string& file, size_t at, char by) {
  std::string damaged = file;
  damaged[at] = by;
  return damaged;
}

TEST(DamagedVaultFileTest, IntactFileLoadsAndStaysAsItWas) {
  const std::string file = validFile();
  ASSERT_EQ(file.size() % 32, 0u);
  expectOutcomes({{"intact file", file, kLoaded}});
}

TEST(DamagedVaultFileTest, EveryTruncationIsRefused) {
  const std::string file = validFile();
  std::vector<Case> cases;
  for (size_t length = 0; length < file.size(); length += kStride) {
    // Nothing left is an empty file: an empty vault, without a message.
    cases.push_back({"cut to " + std::to_string(length) + " bytes", file.substr(0, length),
                     length == 0 ? kEmpty : kRefused});
  }
  if ((file.size() - 1) % kStride != 0) {
    cases.push_back({"last byte cut", file.substr(0, file.size() - 1), kRefused});
  }
  expectOutcomes(cases);
}

TEST(DamagedVaultFileTest, DigitReplacedByAnotherByteIsRefused) {
  const std::string file = validFile();
  // A NUL byte ends the text: a truncation.
  const char others[] = {'G', ' ', '\0', '\n', '\x80', '~', '\xff', 'z'};
  std::vector<Case> cases;
  for (size_t at = 0; at < file.size(); at += kStride) {
    const char other = others[at % sizeof others];
    cases.push_back({"byte " + std::to_string(at) + " changed to " + describeByte(other),
                     replaced(file, at, other), kRefused});
  }
  expectOutcomes(cases);
}

TEST(DamagedVaultFileTest, ChangedDigitInTheHeaderBlocksIsRefused) {
  const std::string file = validFile();
  const std::string original = validDocument();
  // The header key and the stored digest: the root start tag without its
  // closing "\">".
  const size_t keyAndDigest = header().size() - 2;
  // The digits of every block that holds some of those bytes.
  const size_t digits = 32 * ((keyAndDigest + 15) / 16);
  // The last block, which holds the padding, is not among them.
  ASSERT_LT(digits, file.size());
  const std::string hexDigits = "0123456789ABCDEF";
  std::vector<Case> cases;
  for (size_t at = 0; at < digits; at += kStride) {
    const char digit = hexDigits[(hexDigits.find(file[at]) + 1 + at % 15) % 16];
    const std::string damaged = replaced(file, at, digit);
    std::string garbled;
    ASSERT_TRUE(decryptByOpenssl(damaged, kDigest, garbled)) << "byte " << at;
    ASSERT_NE(garbled.substr(0, keyAndDigest), original.substr(0, keyAndDigest))
        << "byte " << at;
    cases.push_back({"byte " + std::to_string(at) + " changed to " + describeByte(digit),
                     damaged, kRefused});
  }
  expectOutcomes(cases);
}

TEST(DamagedVaultFileTest, SkippedBytesAndLowerCaseLoadTheSame) {
  const std::string file = validFile();
  // The decoder passes over every byte that is no hexadecimal digit (except
  // NUL, which ends the text).
  const std::string skipped = " \n\r\tGz-\x80";
  std::vector<Case> cases;
  for (size_t at = 0; at <= file.size(); at += 3 * kStride) {
    const char extra = skipped[at % skipped.size()];
    cases.push_back({describeByte(extra) + " inserted at " + std::to_string(at),
                     file.substr(0, at) + extra + file.substr(at), kLoaded});
  }
  // The same digit in lower case is the same digit.
  for (size_t at = 0; at < file.size(); at += 3 * kStride) {
    if (!isHexLetter(file[at])) continue;
    const char lower = static_cast<char>(std::tolower(file[at]));
    cases.push_back({"byte " + std::to_string(at) + " changed to " + describeByte(lower),
                     replaced(file, at, lower), kLoaded});
  }
  std::string lower = file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  cases.push_back({"whole file in lower case", lower, kLoaded});
  expectOutcomes(cases);
}

}  // namespace
