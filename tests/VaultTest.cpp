#include "vault/Vault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Entries = std::vector<std::string>;

const char kUser[] = "alice";
const char kFile[] = "alice.dat";
const char kPassword[] = "correct horse";
// Digest of kPassword.
const std::string kDigest = "3CB4E732631F47E6EB961F34554B7CDE";
const std::string kHeader = "<Tessivar vaultPassword=\"" + kDigest + "\">";
const std::string kRootEnd = "</Tessivar>";

std::string message9(const std::string& user) {
  return "\n[Info] An existing tessivar for the specified username \"" + user +
         "\" was not found--assuming new vault.\n";
}
std::string message19(const std::string& user) {
  return "\n[Error] Unable to open tessivar for username \"" + user +
         "\" with the provided password.\n";
}
std::string message46(const std::string& file) {
  return "\n[Error] Unable to save tessivar file \"" + file +
         "\" to disk. Check local file and folder permissions.\n";
}
std::string message50(const std::string& file) {
  return "\n[Info] Existing tessivar file \"" + file + "\" was loaded successfully.\n";
}
std::string message52(const std::string& file) {
  return "\n[Info] Tessivar file \"" + file + "\" was saved successfully.\n";
}
const char kMessage47[] =
    "\n[Error] Username cannot contain the characters: ? [ ] / \\ = + < > :; \" ' , * . { } "
    "!\n";

std::string element(const std::string& name, const std::string& username,
                    const std::string& password, const std::string& description) {
  return "<Record name=\"" + name + "\" username=\"" + username + "\" password=\"" + password +
         "\" description=\"" + description + "\"/>";
}

std::string fields(const std::vector<PasswordRecord>& records) {
  std::string out;
  for (const PasswordRecord& r : records) {
    out += "[" + r.getName() + "|" + r.getUsername() + "|" + r.getPassword() + "|" +
           r.getDescription() + "]";
  }
  return out;
}

// Sets the credentials, which prints nothing when they are accepted.
void login(Vault& vault, const std::string& user = kUser,
           const std::string& password = kPassword) {
  ASSERT_EQ(0, vault.setUsername(user));
  ASSERT_EQ(0, vault.setPassword(password));
}

// --- The cipher as the openssl command line sees it, to check the file format
// against an implementation that shares nothing with ours.

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The AES key that a digest stands for, in the form `openssl enc -K` takes:
// the digest's 32 characters are the 32 key bytes.
std::string keyHex(const std::string& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string md5ByOpenssl(const std::string& text) {
  TempDir scratch;
  writeFile(scratch.file("text"), text);
  return upper(runCommand("openssl dgst -md5 -r " + shellQuote(scratch.file("text"))).substr(0, 32));
}

// The uppercase hexadecimal AES-256-ECB ciphertext of `document`.
std::string encryptByOpenssl(const std::string& document, const std::string& digest) {
  TempDir scratch;
  writeFile(scratch.file("document"), document);
  int status = 0;
  std::string hex = runCommand("openssl enc -aes-256-ecb -K " + keyHex(digest) + " -in " +
                                   shellQuote(scratch.file("document")) +
                                   " | xxd -p -u | tr -d '\\n'",
                               &status);
  EXPECT_EQ(0, status) << "openssl enc";
  return hex;
}

// The plaintext of a vault file, or "" when openssl cannot decrypt it.
std::string decryptByOpenssl(const std::string& path, const std::string& digest) {
  return runCommand("xxd -r -p " + shellQuote(path) + " | openssl enc -d -aes-256-ecb -K " +
                    keyHex(digest) + " 2>/dev/null");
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

TEST(VaultCredentialsTest, BlankPasswordIsRefusedAndTheDigestKept) {
  Vault vault;
  {
    CapturedStdout out;
    EXPECT_EQ(-1, vault.setPassword(""));
    EXPECT_EQ("\n[Error] Password cannot be blank.\n", out.text());
    EXPECT_EQ("", vault.getPasswordDigest());
  }
  ASSERT_EQ(0, vault.setPassword(kPassword));
  CapturedStdout out;
  EXPECT_EQ(-1, vault.setPassword(""));
  EXPECT_EQ("\n[Error] Password cannot be blank.\n", out.text());
  EXPECT_EQ(kDigest, vault.getPasswordDigest());
}

TEST(VaultCredentialsTest, DigestIsTheUppercaseMd5OfThePassword) {
  const std::string passwords[] = {
      " ", "correct horse", "p@ss w0rd!", "\xC3\xA9\xFF\x80", std::string(1000, 'x'),
  };
  for (const std::string& password : passwords) {
    Vault vault;
    CapturedStdout out;
    ASSERT_EQ(0, vault.setPassword(password)) << "<" << password << ">";
    const std::string digest = vault.getPasswordDigest();
    EXPECT_EQ(32u, digest.size()) << "<" << password << ">";
    EXPECT_EQ(std::string::npos, digest.find_first_not_of("0123456789ABCDEF"))
        << "<" << password << ">";
    EXPECT_EQ(md5ByOpenssl(password), digest) << "<" << password << ">";
    ASSERT_EQ(0, vault.setPassword(password));
    EXPECT_EQ(digest, vault.getPasswordDigest()) << "same password, same digest";
    EXPECT_EQ("", out.text()) << "<" << password << ">";
  }
  // A later password replaces the digest; a NUL byte ends the digested text.
  Vault vault;
  ASSERT_EQ(0, vault.setPassword("first"));
  ASSERT_EQ(0, vault.setPassword(std::string("correct horse\0tail", 18)));
  EXPECT_EQ(kDigest, vault.getPasswordDigest());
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

// --- The vault file: each test works in a fresh working directory.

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
    EXPECT_EQ(message52(kFile), out.text());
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

  // Writes `document`, encrypted by openssl under kDigest, as the vault file.
  void writeVault(const std::string& document) {
    writeFile(kFile, encryptByOpenssl(document, kDigest));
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
  const std::string document =
      "<Tessivar vaultPassword=\"" + kDigest + "\">" +
      "<Record name=\"Mail\" username=\"me@example.org\" password=\"it's a \\secret\\\" "
      "description=\"home & work; {*}\"/>" +
      "<Record name=\"\" username=\"\" password=\"\" description=\"\"/>" +
      "<Record name=\" b \" username=\"\xC3\xA9\xFF\" password=\"  \" description=\"?:!\"/>" +
      "</Tessivar>";
  const std::string file = saved(records);

  EXPECT_EQ(document, decryptByOpenssl(kFile, md5ByOpenssl(kPassword)));
  EXPECT_EQ(encryptByOpenssl(document, kDigest), file);
  EXPECT_EQ(std::string::npos, file.find_first_not_of("0123456789ABCDEF"))
      << "uppercase hexadecimal only, no line end";
  EXPECT_EQ(32 * (document.size() / 16 + 1), file.size());
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
}

TEST_F(VaultFileFormatTest, FileLengthFollowsTheDocumentLength) {
  struct Case {
    const char* label;
    std::vector<PasswordRecord> records;
    size_t documentLength;
    size_t fileLength;
  } cases[] = {
      {"no records", {}, 70, 160},
      {"one record, all fields empty", {PasswordRecord()}, 126, 256},
      // 144 bytes, a multiple of 16: a whole block of padding follows.
      {"values of 18 bytes in all", {PasswordRecord("Mail", "alice", "hunter2", "ab")}, 144, 320},
  };
  for (const Case& c : cases) {
    const std::string file = saved(c.records);
    EXPECT_EQ(c.fileLength, file.size()) << c.label;
    EXPECT_EQ(c.documentLength, decryptByOpenssl(kFile, kDigest).size()) << c.label;
  }
}

TEST_F(VaultFileFormatTest, LoadReadsADocumentThatOpensslEncrypted) {
  writeVault(kHeader + element("Mail", "me", "it's & \\", "{*} \xC3\xA9") +
             element("", "", "", "") + element("Bank", " ", "  ", "x") + kRootEnd);
  Vault vault;
  EXPECT_EQ(message50(kFile), load(vault));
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
  EXPECT_EQ(file, saved(records)) << "same records, same password, same file";

  Vault vault;
  EXPECT_EQ(message50(kFile), load(vault));
  EXPECT_EQ(fields(records), fields(vault.getRecords()));

  // Saving what was loaded writes the same bytes again.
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
  EXPECT_EQ("<Tessivar vaultPassword=\"" + newDigest + "\">" + element("A", "a", "", "") + kRootEnd,
            decryptByOpenssl(kFile, newDigest));
  const std::string file = readFile(kFile);
  ChildOutcome old = loadInChild(kPassword);
  EXPECT_EQ(1, old.status);
  EXPECT_EQ(message19(kUser), old.output);
  EXPECT_EQ(file, readFile(kFile));
  Vault vault;
  EXPECT_EQ(message50(kFile), load(vault, "new password"));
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
    EXPECT_EQ(message52(name + ".dat"), out.text()) << "<" << name << ">";
    EXPECT_EQ(Entries({name + ".dat"}), directoryEntries(here.path())) << "<" << name << ">";
  }
}

TEST_F(VaultFileFormatTest, MissingFileIsANewVault) {
  Vault vault;
  EXPECT_EQ(message9(kUser), load(vault));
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
  EXPECT_EQ(message50(kFile), load(vault));
  EXPECT_TRUE(vault.getRecords().empty());
}

TEST_F(VaultFileFormatTest, LoadAcceptsWhatTheReaderReadsAlike) {
  const std::string ab = "[a|b|c|d]";
  struct Case {
    const char* label;
    std::string fileText;
    std::string expected;
  } cases[] = {
      {"extra attributes between the four",
       encryptByOpenssl(kHeader + "<Record name=\"a\" id=\"1\" username=\"b\" password=\"c\" "
                                  "x=\"\" description=\"d\"/>" + kRootEnd,
                        kDigest),
       ab},
      {"no closing root tag", encryptByOpenssl(kHeader + element("a", "b", "c", "d"), kDigest), ab},
      {"text after the last element",
       encryptByOpenssl(kHeader + element("a", "b", "c", "d") + kRootEnd + "\ntrailing", kDigest),
       ab},
      {"duplicate names",
       encryptByOpenssl(kHeader + element("a", "b", "c", "d") + element("a", "2", "", "") + kRootEnd,
                        kDigest),
       ab + "[a|2||]"},
      {"file ending with a line end",
       encryptByOpenssl(kHeader + element("a", "b", "c", "d") + kRootEnd, kDigest) + "\n", ab},
  };
  for (const Case& c : cases) {
    writeFile(kFile, c.fileText);
    Vault vault;
    EXPECT_EQ(message50(kFile), load(vault)) << c.label;
    EXPECT_EQ(c.expected, fields(vault.getRecords())) << c.label;
  }
}

// Every refusal prints message 19 alone, ends the process with status 1 and
// leaves the file as it was.
TEST_F(VaultFileFormatTest, LoadRefusesAFileItCannotReadUnderThePassword) {
  const std::string good = element("ok", "u", "p", "d");
  const std::string otherDigest = md5ByOpenssl("another password");
  struct Case {
    const char* label;
    std::string fileText;
  } cases[] = {
      {"saved under another password",
       encryptByOpenssl(
           "<Tessivar vaultPassword=\"" + otherDigest + "\">" + good + kRootEnd, otherDigest)},
      {"another digest in the document",
       encryptByOpenssl("<Tessivar vaultPassword=\"" + otherDigest + "\">" + good + kRootEnd,
                        kDigest)},
      {"digest in lower case",
       encryptByOpenssl("<Tessivar vaultPassword=\"" + std::string("3cb4e732631f47e6eb961f34554b7cde") +
                            "\">" + good + kRootEnd,
                        kDigest)},
      {"no header", encryptByOpenssl(good + kRootEnd, kDigest)},
      {"empty document", encryptByOpenssl("", kDigest)},
      {"digest without closing quotation mark before the first \">\"",
       encryptByOpenssl("<Tessivar vaultPassword=\"" + kDigest + ">" + good + kRootEnd, kDigest)},
      {"no \">\" at all", encryptByOpenssl("<Tessivar vaultPassword=\"" + kDigest + "\"", kDigest)},
      {"first \">\" before the header key", encryptByOpenssl(">" + kHeader + good + kRootEnd, kDigest)},
      {"\"<Record\" with no \"/>\" after it",
       encryptByOpenssl(kHeader + good + "<Record name=\"a\" username=\"b\" password=\"c\" "
                                         "description=\"d\">" + kRootEnd,
                        kDigest)},
      {"\"/>\" before its \"<Record\"", encryptByOpenssl(kHeader + "/>" + good + kRootEnd, kDigest)},
      {"element holding a second \"<Record\"",
       encryptByOpenssl(kHeader + "<Record name=\"x\" " + good + kRootEnd, kDigest)},
      {"element lacking its description",
       encryptByOpenssl(kHeader + good + "<Record name=\"n\" username=\"u\" password=\"p\"/>" +
                            kRootEnd,
                        kDigest)},
      {"value without closing quotation mark",
       encryptByOpenssl(kHeader + "<Record name=\"n\" username=\"u\" password=\"p\" "
                                  "description=\"d/>" + kRootEnd,
                        kDigest)},
      {"NUL byte in the document",
       encryptByOpenssl(kHeader + good + kRootEnd + std::string(1, '\0') + good, kDigest)},
      {"not hexadecimal", "this is no vault"},
      {"cut short by one block", [&] {
         std::string text = encryptByOpenssl(kHeader + good + kRootEnd, kDigest);
         return text.substr(0, text.size() - 32);
       }()},
      {"cut short by one byte", [&] {
         std::string text = encryptByOpenssl(kHeader + good + kRootEnd, kDigest);
         return text.substr(0, text.size() - 2);
       }()},
  };
  for (const Case& c : cases) {
    writeFile(kFile, c.fileText);
    ChildOutcome child = loadInChild();
    EXPECT_EQ(1, child.status) << c.label;
    EXPECT_EQ(message19(kUser), child.output) << c.label;
    EXPECT_EQ(c.fileText, readFile(kFile)) << c.label;
    EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path())) << c.label;
  }
}

// Reading a process's memory from offset 0 fails with an I/O error.
const char kProcessMemory[] = "/proc/self/mem";
// A sysfs file that states a size of a page but gives only a few bytes.
const char kSysfsFile[] = "/sys/devices/system/cpu/online";

TEST_F(VaultFileFormatTest, LoadRefusesAFileThatExistsButCannotBeRead) {
  struct Case {
    const char* label;
    int (*make)(const char* path);
    const char* needs;  // a system file the case relies on, or null
  } cases[] = {
      {"a directory", [](const char* path) { return mkdir(path, 0700); }, nullptr},
      {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }, nullptr},
      {"a symbolic link to itself", [](const char* path) { return symlink(path, path); },
       nullptr},
      {"an I/O error", [](const char* path) { return symlink(kProcessMemory, path); },
       kProcessMemory},
      {"a short read", [](const char* path) { return symlink(kSysfsFile, path); }, kSysfsFile},
  };
  for (const Case& c : cases) {
    if (c.needs != nullptr && access(c.needs, R_OK) != 0) continue;
    ASSERT_EQ(0, c.make(kFile)) << c.label;
    ChildOutcome child = runInChild([&] {
      alarm(10);  // a FIFO that blocks ends the child with a signal
      Vault vault;
      vault.setUsername(kUser);
      vault.setPassword(kPassword);
      vault.load();
    });
    EXPECT_EQ(1, child.status) << c.label;
    EXPECT_EQ(message19(kUser), child.output) << c.label;
    EXPECT_TRUE(fileExists(kFile)) << c.label;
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
  EXPECT_EQ(message19(kUser), child.output);
}

// --- Saving fails for real in a child process: the file keeps its previous
// content, no temporary file is left and message 52 is not printed.

class VaultSaveFailureTest : public VaultFileFormatTest {
 protected:
  // Saves `vault` in a child whose files may not grow beyond `limit` bytes.
  static ChildOutcome saveWithFileSizeLimit(Vault& vault, rlim_t limit) {
    return runInChild([&vault, limit] {
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      signal(SIGXFSZ, SIG_IGN);
      vault.save();
    });
  }

  // The text that saving `vault` writes, saved in a scratch directory.
  static std::string expectedText(Vault& vault) {
    TempDir scratch;
    WorkingDirectory in(scratch.path());
    CapturedStdout out;
    vault.save();
    return readFile(kFile);
  }
};

TEST_F(VaultSaveFailureTest, FailedWriteKeepsTheOldFile) {
  const std::string old = saved({PasswordRecord("A", "a", "", "")});
  Vault vault;
  load(vault);
  for (char c = 'B'; c <= 'H'; ++c) {
    vault.addRecord(PasswordRecord(std::string(1, c), "user", "password", "a longer description"));
  }
  const std::string text = expectedText(vault);
  ASSERT_GT(text.size(), old.size());

  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{32}, rlim_t{160}, rlim_t{text.size() - 1}}) {
    ChildOutcome child = saveWithFileSizeLimit(vault, limit);
    EXPECT_EQ(1, child.status) << "limit " << limit;
    EXPECT_EQ(message46(kFile), child.output) << "limit " << limit;
    EXPECT_EQ(old, readFile(kFile)) << "limit " << limit;
    EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path())) << "limit " << limit;
  }
  // Room for the whole text: the same save succeeds.
  ChildOutcome child = saveWithFileSizeLimit(vault, text.size());
  EXPECT_EQ(0, child.status);
  EXPECT_EQ(message52(kFile), child.output);
  EXPECT_EQ(text, readFile(kFile));
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
}

TEST_F(VaultSaveFailureTest, FailedWriteOfANewVaultLeavesNoFile) {
  Vault vault;
  login(vault);
  vault.addRecord(PasswordRecord("A", "a", "", ""));
  const std::string text = expectedText(vault);
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{text.size() - 1}}) {
    ChildOutcome child = saveWithFileSizeLimit(vault, limit);
    EXPECT_EQ(1, child.status) << "limit " << limit;
    EXPECT_EQ(message46(kFile), child.output) << "limit " << limit;
    EXPECT_EQ(Entries(), directoryEntries(dir.path())) << "limit " << limit;
  }
}

TEST_F(VaultSaveFailureTest, DirectoryInPlaceOfTheFile) {
  ASSERT_EQ(0, mkdir(kFile, 0700));
  writeFile(dir.file(std::string(kFile) + "/inside"), "x");
  Vault vault;
  login(vault);
  ChildOutcome child = runInChild([&] { vault.save(); });
  EXPECT_EQ(1, child.status);
  EXPECT_EQ(message46(kFile), child.output);
  EXPECT_EQ(Entries({kFile}), directoryEntries(dir.path()));
  EXPECT_EQ(Entries({"inside"}), directoryEntries(dir.file(kFile)));
}

TEST_F(VaultSaveFailureTest, WorkingDirectoryGone) {
  Vault vault;
  login(vault);
  ASSERT_EQ(0, mkdir("gone", 0700));
  ChildOutcome child = runInChild([&] {
    if (chdir("gone") != 0 || rmdir("../gone") != 0) _exit(99);
    vault.save();
  });
  EXPECT_EQ(1, child.status);
  EXPECT_EQ(message46(kFile), child.output);
  EXPECT_EQ(Entries(), directoryEntries(dir.path()));
}

TEST_F(VaultSaveFailureTest, EncryptionFailureTouchesNoFile) {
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

TEST_F(VaultFileFormatTest, ReplacedFileKeepsItsPermissionBitsNewFileIsPrivate) {
  saved({});
  EXPECT_EQ(0600, fileMode(kFile)) << "a new file";
  for (int mode : {0640, 0644, 0666}) {
    ASSERT_EQ(0, chmod(kFile, static_cast<mode_t>(mode)));
    saved({PasswordRecord("A", "", "", "")});
    EXPECT_EQ(mode, fileMode(kFile)) << std::oct << mode;
  }
}

}  // namespace
