#include "vault/Vault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "VaultText.h"

namespace {

using Entries = std::vector<std::string>;

const char kUser[] = "alice";
const char kFile[] = "alice.dat";
const char kMessage47[] =
    "\n[Error] Username cannot contain the characters: ? [ ] / \\ = + < > :; \" ' , * . { } "
    "!\n";

// Sets the credentials, which prints nothing when they are accepted.
void login(Vault& vault, const std::string& user = kUser,
           const std::string& password = kPassword) {
  ASSERT_EQ(0, vault.setUsername(user));
  ASSERT_EQ(0, vault.setPassword(password));
}

// --- Credentials and records: no file involved.

TEST(VaultCredentialsTest, BlankUsernameIsRefusedAsBlank) {
  Vault vault;
  CapturedStdout out;
  EXPECT_EQ(-1, vault.setUsername(""));
  EXPECT_EQ("\n[Error] Username cannot be blank.\n", out.text());
  EXPECT_EQ("", vault.getUsername());
}

TEST(VaultCredentialsTest, UsernameWithAForbiddenCharacterOrNulIsRefused) {
  std::vector<std::string> forbidden;
  for (char c : std::string("?[]/\\=+<>:;\"',*.{}!")) forbidden.push_back(std::string(1, c));
  forbidden.push_back(std::string(1, '\0'));
  ASSERT_EQ(20u, forbidden.size());
  for (const std::string& c : forbidden) {
    const std::string shown = c[0] == '\0' ? "NUL" : c;
    const std::string candidates[] = {c, c + "bob", "bob" + c, "b" + c + "ob"};
    for (const std::string& candidate : candidates) {
      Vault vault;
      login(vault, "alice");
      CapturedStdout out;
      EXPECT_EQ(-1, vault.setUsername(candidate)) << shown << " at " << candidate.find(c);
      EXPECT_EQ(kMessage47, out.text()) << shown << " at " << candidate.find(c);
      EXPECT_EQ("alice", vault.getUsername()) << shown << " at " << candidate.find(c);
    }
  }
}

TEST(VaultCredentialsTest, OtherUsernamesAreTakenExactlyAndSilently) {
  const std::string accepted[] = {
      "alice", " ", "   ", " bob ", "Mixed Case 42", "a-b_c@d#e(f)", "\xC3\xA9t\xC3\xA9", "~$%^&|`",
  };
  for (const std::string& candidate : accepted) {
    Vault vault;
    CapturedStdout out;
    EXPECT_EQ(0, vault.setUsername(candidate)) << "<" << candidate << ">";
    EXPECT_EQ(candidate, vault.getUsername()) << "<" << candidate << ">";
    EXPECT_EQ("", out.text()) << "<" << candidate << ">";
  }
}

// A NUL byte would cut the digested text short, to the empty password at
// worst: a password holding one is refused as a blank one is.
TEST(VaultCredentialsTest, BlankPasswordOrOneWithNulIsRefusedAndTheDigestKept) {
  const std::string refused[] = {
      "", std::string("\0", 1), std::string("\0x", 2), std::string("abc\0xyz", 7),
      std::string("abc\0", 4),
  };
  for (const std::string& candidate : refused) {
    const std::string shown = "<" + std::string(candidate.c_str()) + "> of " +
                              std::to_string(candidate.size()) + " bytes";
    for (const char* before : {"", kPassword}) {
      Vault vault;
      if (*before != '\0') {
        ASSERT_EQ(0, vault.setPassword(before));
      }
      const std::string digest = vault.getPasswordDigest();
      CapturedStdout out;
      EXPECT_EQ(-1, vault.setPassword(candidate)) << shown;
      EXPECT_EQ("\n[Error] Password cannot be blank.\n", out.text()) << shown;
      EXPECT_EQ(digest, vault.getPasswordDigest()) << shown;
    }
  }
}

// The digest itself is the cipher's (its tests compare it with openssl);
// the vault keeps the digest of the latest accepted password and prints
// nothing.
TEST(VaultCredentialsTest, KeepsTheDigestOfTheLatestPassword) {
  Vault vault;
  CapturedStdout out;
  ASSERT_EQ(0, vault.setPassword("first"));
  EXPECT_EQ(md5ByOpenssl("first"), vault.getPasswordDigest());
  ASSERT_EQ(0, vault.setPassword(kPassword));
  EXPECT_EQ(kDigest, vault.getPasswordDigest());
  ASSERT_EQ(0, vault.setPassword(" "));
  EXPECT_EQ(md5ByOpenssl(" "), vault.getPasswordDigest());
  EXPECT_EQ("", out.text());
}

class VaultRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.addRecord(PasswordRecord("Mail", "first", "", ""));
    vault.addRecord(PasswordRecord("mail", "lower", "", ""));
    vault.addRecord(PasswordRecord("Bank", "bank", "", ""));
    vault.addRecord(PasswordRecord("Mail", "second", "", ""));
  }

  std::string usernames() const {
    std::string out;
    for (const PasswordRecord& r : vault.getRecords()) out += r.getUsername() + " ";
    return out;
  }

  Vault vault;
};

TEST_F(VaultRecordsTest, LookupsAreExactAndTakeTheFirstMatch) {
  struct Case {
    std::string name;
    const char* found;  // username of the record found; null: none
  } cases[] = {
      {"Mail", "first"}, {"mail", "lower"}, {"Bank", "bank"}, {"MAIL", nullptr},
      {"Mail ", nullptr}, {" Mail", nullptr}, {"Mai", nullptr}, {"", nullptr},
  };
  CapturedStdout out;
  for (const Case& c : cases) {
    EXPECT_EQ(c.found != nullptr, vault.recordExists(c.name)) << "<" << c.name << ">";
    PasswordRecord* record = vault.findRecord(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(nullptr, record) << "<" << c.name << ">";
    } else if (record == nullptr) {
      ADD_FAILURE() << "<" << c.name << "> not found";
    } else {
      EXPECT_EQ(c.found, record->getUsername()) << "<" << c.name << ">";
    }
  }
  EXPECT_EQ("first lower bank second ", usernames()) << "lookups change nothing";
  EXPECT_EQ("", out.text());
}

TEST_F(VaultRecordsTest, DeleteRemovesTheFirstMatchOnlyAndKeepsTheOrder) {
  CapturedStdout out;
  vault.deleteRecord("Nothing");
  vault.deleteRecord("MAIL");
  EXPECT_EQ("first lower bank second ", usernames()) << "no match, no change";
  vault.deleteRecord("Mail");
  EXPECT_EQ("lower bank second ", usernames());
  vault.deleteRecord("Mail");
  EXPECT_EQ("lower bank ", usernames());
  EXPECT_FALSE(vault.recordExists("Mail"));
  vault.addRecord(PasswordRecord("Last", "last", "", ""));
  vault.deleteRecord("Bank");
  EXPECT_EQ("lower last ", usernames()) << "middle one of three removed";
  EXPECT_EQ("", out.text());
}

TEST_F(VaultRecordsTest, ChangesThroughFindRecordStickButChangesToACopyDoNot) {
  PasswordRecord* found = vault.findRecord("Bank");
  ASSERT_NE(nullptr, found);
  std::vector<PasswordRecord> copy = vault.getRecords();
  {
    CapturedStdout out;
    found->setUsername("changed");
    copy[0].setUsername("lost");
  }
  EXPECT_EQ("first lower changed second ", usernames());
  EXPECT_EQ(found, vault.findRecord("Bank")) << "reading keeps the address";
}

TEST(VaultRecordsEmptyTest, AnEmptyVaultHasNothingToFind) {
  Vault vault;
  CapturedStdout out;
  EXPECT_FALSE(vault.recordExists(""));
  EXPECT_FALSE(vault.recordExists("x"));
  EXPECT_EQ(nullptr, vault.findRecord("x"));
  vault.deleteRecord("x");
  EXPECT_TRUE(vault.getRecords().empty());
  EXPECT_EQ("", out.text());
}

// --- The vault file: each test works in a fresh working directory. What the
// document holds and how the file is read and written are the document's and
// the file access's own tests; here stands what the vault adds: its file
// name, its messages and exit statuses, and the file format as openssl makes
// and reads it.

class VaultFileFormatTest : public ::testing::Test {
 protected:
  // Saves a vault holding `records` under kUser and `password`; gives the
  // file's content and checks the confirmation.
  std::string saved(const std::vector<PasswordRecord>& records,
                    const std::string& password = kPassword) {
    Vault vault;
    login(vault, kUser, password);
    for (const PasswordRecord& r : records) vault.addRecord(r);
    CapturedStdout out;
    vault.save();
    EXPECT_EQ(console::saved(kFile), out.text());
    return readFile(kFile);
  }

  // Loads kFile in this process into `vault`; gives what it printed.
  std::string load(Vault& vault, const std::string& password = kPassword) {
    login(vault, kUser, password);
    CapturedStdout out;
    vault.load();
    return out.text();
  }

  // Loads kFile in a child process, where a refusal may end the process.
  ChildOutcome loadInChild(const std::string& password = kPassword) {
    return runInChild([&] {
      Vault vault;
      vault.setUsername(kUser);
      vault.setPassword(password);
      vault.load();
    });
  }

  // The document that openssl decrypts from kFile under `digest`.
  static std::string decryptedFile(const std::string& digest = kDigest) {
    std::string text;
    EXPECT_TRUE(decryptByOpenssl(readFile(kFile), digest, text)) << "openssl refused the file";
    return text;
  }

  TempDir dir;
  WorkingDirectory cwd{dir.path()};
};

TEST_F(VaultFileFormatTest, SavedFileIsTheAesEncryptionOfTheDocument) {
  const std::vector<PasswordRecord> records = {
      PasswordRecord("Mail", "me@example.org", "it's a \\secret\\", "home & work; {*}"),
      PasswordRecord("", "", "", ""),
      PasswordRecord(" b ", "\xC3\xA9\xFF", "  ", "?:!"),
  };
  const std::string expected = document({
      element("Mail", "me@example.org", "it's a \\secret\\", "home & work; {*}"),
      element("", "", "", ""),
      element(" b ", "\xC3\xA9\xFF", "  ", "?:!"),
  });
  const std::string file = saved(records);

  EXPECT_EQ(expected, decryptedFile(md5ByOpenssl(kPassword)));
  EXPECT_EQ(encryptByOpenssl(expected, kDigest), file);
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
}

TEST_F(VaultFileFormatTest, LoadReadsADocumentThatOpensslEncrypted) {
  writeFile(kFile, encryptByOpenssl(document({element("Mail", "me", "it's & \\", "{*} \xC3\xA9"),
                                              element("", "", "", ""),
                                              element("Bank", " ", "  ", "x")}),
                                    kDigest));
  Vault vault;
  EXPECT_EQ(console::loaded(kFile), load(vault));
  EXPECT_EQ("[Mail|me|it's & \\|{*} \xC3\xA9][|||][Bank| |  |x]", fields(vault.getRecords()));
}

TEST_F(VaultFileFormatTest, SaveThenLoadGivesTheSameRecordsAndTheSameFile) {
  std::vector<PasswordRecord> records = {
      PasswordRecord("Zeta", "z", "p w", "first in the file"),
      PasswordRecord("", "", "", ""),
      PasswordRecord("it's", "back\\slash", "a&b;c:d", "{*} {braces} ?!"),
      PasswordRecord("\xC3\xA9t\xC3\xA9", "\x80\xFF", " ", "   "),
      PasswordRecord("Alpha", "a", "", "last"),
  };
  const std::string file = saved(records);

  Vault vault;
  EXPECT_EQ(console::loaded(kFile), load(vault));
  EXPECT_EQ(fields(records), fields(vault.getRecords()));

  // Saving what was loaded writes the same bytes again: the file holds no
  // salt, counter or time.
  CapturedStdout out;
  vault.save();
  EXPECT_EQ(file, readFile(kFile));
}

TEST_F(VaultFileFormatTest, RunChangesAreSavedInListOrder) {
  saved({PasswordRecord("A", "a", "", ""), PasswordRecord("B", "b", "", ""),
         PasswordRecord("C", "c", "", "")});
  {
    Vault vault;
    load(vault);
    CapturedStdout out;
    PasswordRecord* b = vault.findRecord("B");
    ASSERT_NE(nullptr, b);
    b->setName("Renamed");
    b->setPassword("changed");
    std::vector<PasswordRecord> copy = vault.getRecords();
    copy[0].setPassword("not saved");
    vault.deleteRecord("A");
    PasswordRecord added;
    added.setName("D");
    vault.addRecord(added);
    vault.save();
  }
  Vault vault;
  load(vault);
  EXPECT_EQ("[Renamed|b|changed|][C|c||][D|||]", fields(vault.getRecords()));
}

TEST_F(VaultFileFormatTest, NewPasswordReencryptsTheFile) {
  saved({PasswordRecord("A", "a", "", "")});
  {
    Vault vault;
    load(vault);
    ASSERT_EQ(0, vault.setPassword("new password"));
    CapturedStdout out;
    vault.save();
  }
  const std::string newDigest = md5ByOpenssl("new password");
  EXPECT_EQ(document({element("A", "a", "", "")}, newDigest), decryptedFile(newDigest));
  const std::string file = readFile(kFile);
  ChildOutcome old = loadInChild(kPassword);
  EXPECT_EQ(1, old.status);
  EXPECT_EQ(console::cannotOpen(kUser), old.output);
  EXPECT_EQ(file, readFile(kFile));
  Vault vault;
  EXPECT_EQ(console::loaded(kFile), load(vault, "new password"));
  EXPECT_EQ("[A|a||]", fields(vault.getRecords()));
}

TEST_F(VaultFileFormatTest, FileIsNamedAfterTheUsername) {
  const std::string names[] = {"bob", " ", " spaced out ", "a-b_c@d#e(f)", "\xC3\xA9t\xC3\xA9"};
  for (const std::string& name : names) {
    TempDir here;
    WorkingDirectory in(here.path());
    Vault vault;
    login(vault, name);
    // A refused username leaves the earlier file name.
    {
      CapturedStdout quiet;
      ASSERT_EQ(-1, vault.setUsername("other.name"));
    }
    CapturedStdout out;
    vault.save();
    EXPECT_EQ(console::saved(name + ".dat"), out.text()) << "<" << name << ">";
    EXPECT_EQ(Entries({name + ".dat"}), directoryEntries(here.path())) << "<" << name << ">";
  }
}

TEST_F(VaultFileFormatTest, MissingFileIsANewVault) {
  Vault vault;
  EXPECT_EQ(console::newVault(kUser), load(vault));
  EXPECT_TRUE(vault.getRecords().empty());
  EXPECT_EQ(Entries(), directoryEntries(dir.path())) << "loading creates nothing";
}

TEST_F(VaultFileFormatTest, EmptyFileIsAnEmptyVaultWithoutAMessage) {
  writeFile(kFile, "");
  Vault vault;
  EXPECT_EQ("", load(vault));
  EXPECT_TRUE(vault.getRecords().empty());
}

TEST_F(VaultFileFormatTest, VaultSavedWithoutRecordsLoads) {
  saved({});
  Vault vault;
  EXPECT_EQ(console::loaded(kFile), load(vault));
  EXPECT_TRUE(vault.getRecords().empty());
}

// Every refusal prints message 19 alone, ends the process with status 1 and
// leaves the file as it was: one file that does not decrypt, one whose
// document is refused, one that cannot be read.
TEST_F(VaultFileFormatTest, LoadRefusesAFileAndEndsTheProcess) {
  const std::string otherDigest = md5ByOpenssl("another password");
  const std::string good = element("ok", "u", "p", "d");
  struct Case {
    const char* label;
    void (*make)(const std::string& text);
    std::string text;
  } cases[] = {
      {"saved under another password",
       [](const std::string& text) { writeFile(kFile, text); },
       encryptByOpenssl(document({good}, otherDigest), otherDigest)},
      {"another digest in the document",
       [](const std::string& text) { writeFile(kFile, text); },
       encryptByOpenssl(document({good}, otherDigest), kDigest)},
      {"a directory", [](const std::string&) { makeDirectory(kFile); }, ""},
  };
  for (const Case& c : cases) {
    c.make(c.text);
    ChildOutcome child = loadInChild();
    EXPECT_EQ(1, child.status) << c.label;
    EXPECT_EQ(console::cannotOpen(kUser), child.output) << c.label;
    if (!c.text.empty()) {
      EXPECT_EQ(c.text, readFile(kFile)) << c.label;
    }
    EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path())) << c.label;
    runCommand("rm -rf " + shellQuote(dir.file(kFile)));
  }
}

// A vault file that can be read but not decrypted within the memory that the
// process may take is refused like any other, not ended by an abort.
TEST_F(VaultFileFormatTest, LoadRefusesAFileWhoseDocumentDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports a failed allocation instead of throwing";
#endif
  const size_t size = 64 << 20;
  writeFile(kFile, std::string(size, '0'));
  ChildOutcome child = runInChild([&] {
    Vault vault;
    vault.setUsername(kUser);
    vault.setPassword(kPassword);
    // Room to read the file, not for the document beside it.
    limitAddressSpace(size + (16 << 20));
    vault.load();
  });
  EXPECT_EQ(1, child.status) << "-1: the child aborted";
  EXPECT_EQ(console::cannotOpen(kUser), child.output);
}

// --- Saving fails for real in a child process: message 46 or 44 and exit
// status 1, never message 52, and the file keeps its previous content.

TEST_F(VaultFileFormatTest, FailedWriteEndsTheProcessAndKeepsTheOldFile) {
  const std::string old = saved({PasswordRecord("A", "a", "", "")});
  Vault vault;
  load(vault);
  vault.addRecord(PasswordRecord("B", "user", "password", "a longer description"));
  ChildOutcome child = runInChild([&] {
    // The new text is longer than the old file: the write cannot finish.
    const struct rlimit limit = {old.size(), old.size()};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    vault.save();
  });
  EXPECT_EQ(1, child.status);
  EXPECT_EQ(console::cannotSave(kFile), child.output);
  EXPECT_EQ(old, readFile(kFile));
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
}

TEST_F(VaultFileFormatTest, EncryptionFailureTouchesNoFile) {
  // Without a password there is no key that AES accepts.
  const std::string old = saved({});
  Vault vault;
  ASSERT_EQ(0, vault.setUsername(kUser));
  ChildOutcome child = runInChild([&] { vault.save(); });
  EXPECT_EQ(1, child.status);
  const std::string prefix =
      "\n[Error] Unable to encrypt tessivar before saving to disk. CryptoPP::Exception: ";
  EXPECT_EQ(prefix, child.output.substr(0, prefix.size()));
  EXPECT_GT(child.output.size(), prefix.size() + 1) << "the library's text follows";
  EXPECT_EQ('\n', child.output.back());
  EXPECT_EQ(old, readFile(kFile));
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
}

}  // namespace
