// Runs the built program on every truncation of a valid vault file, on
// single-byte changes at every position of it and on bytes inserted into it.
// Every run must end with exit status 1 after the end of its input, print
// nothing on standard error, leave the file byte for byte as it was and
// create no other file, and its output must be exactly one of:
// - the refusal, message 19;
// - the loaded vault (message 50) listing the right records;
// - for a changed byte only: the loaded vault listing other records. The file
//   has no integrity check (AES-ECB, no MAC): a digit changed inside one
//   cipher block turns those 16 bytes of the document into others, and when
//   the block held the end of one record and the start of the next, what is
//   left can still be a well-formed document, e.g. one whose first record's
//   description runs on into the second record, or that lacks its last
//   record. The format cannot tell; the program must still behave.
// A shorter file, by contrast, is always refused, and bytes that the decoder
// skips never change what loads.
//
// Each run logs in, asks for the record listing (option 1) and meets the end
// of its input, which ends the program with status 1 and writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <thread>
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

// Values stay short, well under the 16 bytes of a cipher block, so that every
// block holds some of the document's mark-up: damage to a block lying wholly
// inside a long value would load, unnoticed, as another value.
const std::vector<std::vector<std::string>> kRecords = {
    {"mail", "alice", "s3cret", "inbox"},
    {"bank", "al", "pin 42", ""},
    {"git", "a.l", "x&y", "work"},
};

enum Expectation {
  kRefused,          // message 19, nothing loaded
  kLoaded,           // message 50 and the records of kRecords
  kEmpty,            // an empty file: an empty vault, no message
  kRefusedOrAnyLoad, // message 19, or message 50 with whatever records
};

struct Case {
  std::string label;
  std::string content;  // of the vault file
  Expectation expected;
};

struct Outcome {
  RunResult run;
  std::string fileAfter;
  std::vector<std::string> entries;  // of the working directory, afterwards
};

std::string input() {
  return std::string(kVaultUsername) + "\n" + kPassword + "\n1\n";
}

std::string refusedOutput() { return console::login() + console::cannotOpen(kVaultUsername); }

std::string loadedOutput() {
  return console::login() + console::loaded(fileName()) + console::menu() +
         console::display(kRecords) + console::menu() + "\n";
}

std::string emptyOutput() {
  return console::login() + console::menu() + console::display({}) + console::menu() +
         "\n";
}

// Whether `out` is the output of a run that loaded the vault and listed some
// records, right or not.
bool loadedOther(const std::string& out) {
  const std::string head = console::login() + console::loaded(fileName()) + console::menu() +
                           "\n[Info] Selected \"Display Password Records\":\n";
  const std::string tail = console::menu() + "\n";
  return out.size() >= head.size() + tail.size() && out.compare(0, head.size(), head) == 0 &&
         out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
}

// The vault file of kRecords, encrypted by openssl.
std::string validFile() {
  static const std::string file = [] {
    std::vector<std::string> elements;
    for (const std::vector<std::string>& r : kRecords) {
      elements.push_back(element(r[0], r[1], r[2], r[3]));
    }
    return encryptByOpenssl(document(elements), kDigest);
  }();
  return file;
}

// Runs every case in a directory of its own, several at a time.
std::vector<Outcome> runCases(const std::vector<Case>& cases) {
  TempDir scratch;
  const size_t parallel = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<Outcome> outcomes(cases.size());
  std::map<pid_t, size_t> running;
  size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < parallel) {
      const std::string dir = scratch.file(std::to_string(next));
      makeDirectory(dir);
      makeDirectory(dir + "/work");
      writeFile(dir + "/work/" + fileName(), cases[next].content);
      writeFile(dir + "/stdin", input());
      running[startProcess(TESSIVAR_BINARY, {}, dir + "/work", dir + "/stdin",
                           dir + "/stdout", dir + "/stderr")] = next;
      ++next;
    }
    int status = 0;
    const pid_t pid = waitForAnyProcess(status);
    const size_t index = running.at(pid);
    running.erase(pid);
    const std::string dir = scratch.file(std::to_string(index));
    Outcome& outcome = outcomes[index];
    outcome.run.status = status;
    outcome.run.out = readFile(dir + "/stdout");
    outcome.run.err = readFile(dir + "/stderr");
    outcome.fileAfter = readFile(dir + "/work/" + fileName());
    outcome.entries = directoryEntries(dir + "/work");
  }
  return outcomes;
}

// What is wrong with `outcome` for `c`, or "" when nothing is.
std::string mismatch(const Case& c, const Outcome& outcome) {
  if (!outcome.run.err.empty()) return "wrote to standard error: " + outcome.run.err;
  if (outcome.run.status != 1) return "exit status " + std::to_string(outcome.run.status);
  if (outcome.fileAfter != c.content) return "the vault file changed";
  if (outcome.entries != std::vector<std::string>{fileName()}) {
    return "other files appeared next to the vault file";
  }
  const std::string& out = outcome.run.out;
  const bool refused = out == refusedOutput();
  const bool loaded = out == loadedOutput();
  const bool empty = out == emptyOutput();
  bool ok = false;
  switch (c.expected) {
    case kRefused:
      ok = refused;
      break;
    case kLoaded:
      ok = loaded;
      break;
    case kEmpty:
      ok = empty;
      break;
    case kRefusedOrAnyLoad:
      ok = refused || loadedOther(out);
      break;
  }
  return ok ? "" : "unexpected output:\n" + out;
}

// How the runs of a set of cases ended.
struct Tally {
  size_t refused = 0;
  size_t loadedRight = 0;
  size_t loadedOther = 0;
};

// Runs the cases and fails with the first few mismatches, each named by its
// case.
Tally expectOutcomes(const std::vector<Case>& cases) {
  const std::vector<Outcome> outcomes = runCases(cases);
  Tally tally;
  size_t failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& out = outcomes[i].run.out;
    if (out == refusedOutput()) {
      ++tally.refused;
    } else if (out == loadedOutput()) {
      ++tally.loadedRight;
    } else if (loadedOther(out)) {
      ++tally.loadedOther;
    }
    const std::string problem = mismatch(cases[i], outcomes[i]);
    if (problem.empty()) continue;
    if (++failures <= 10) ADD_FAILURE() << cases[i].label << ": " << problem;
  }
  EXPECT_EQ(failures, 0u) << "cases failed of " << cases.size();
  return tally;
}

bool isHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string describeByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  return "byte " + std::to_string(byte);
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

TEST(DamagedVaultFileTest, ChangedBytesAreRefusedOrLoad) {
  const std::string file = validFile();
  const std::string hexDigits = "0123456789ABCDEF";
  std::vector<Case> cases;
  for (size_t at = 0; at < file.size(); at += kStride) {
    const char original = file[at];
    // Another digit damages one cipher block.
    const char digit = hexDigits[(hexDigits.find(original) + 1 + at % 15) % 16];
    cases.push_back({"byte " + std::to_string(at) + " changed to " + describeByte(digit),
                     file.substr(0, at) + digit + file.substr(at + 1), kRefusedOrAnyLoad});
    // A byte that is no digit shifts the digits after it (a NUL byte ends
    // the text); the same digit in lower case is the same digit.
    const char others[] = {'G', ' ', '\0', '\n', '\x80', '~', '\xff'};
    char other = others[at % sizeof others];
    Expectation expected = kRefusedOrAnyLoad;
    if (at % 3 == 0 && isHexLetter(original)) {
      other = static_cast<char>(std::tolower(original));
      expected = kLoaded;
    }
    cases.push_back({"byte " + std::to_string(at) + " changed to " + describeByte(other),
                     file.substr(0, at) + other + file.substr(at + 1), expected});
  }
  const Tally tally = expectOutcomes(cases);
  std::printf("%zu changed files: %zu refused, %zu loaded the right records, "
              "%zu loaded other records\n",
              cases.size(), tally.refused, tally.loadedRight, tally.loadedOther);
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
  std::string lower = file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  cases.push_back({"whole file in lower case", lower, kLoaded});
  expectOutcomes(cases);
}

}  // namespace
