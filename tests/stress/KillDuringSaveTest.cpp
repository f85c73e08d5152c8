// Kills the program with SIGKILL at many moments of a run that loads a large
// vault, adds a record and saves, and checks after every kill, wherever it
// landed, that
// - the vault file decrypts (with openssl, independently of the program) to
//   exactly the old document or exactly the new one, never to a mix, a
//   shorter text or nothing; but for a team's vault, saved by another member
//   of its group, which the save writes into after a whole copy beside it:
//   cut off in that write, it may hold neither, as long as the program does
//   not open it (message 19) and the copy decrypts to the whole new
//   document. The vault's owner then puts the copy in place with cp, as the
//   README tells. That vault stays the same file throughout: owner, group,
//   mode, inode. A series of saves at a seam (see seamAfter) makes the new
//   text shorter, so that a mix of the two texts would load;
// - the working directory holds the vault file and temporary files
//   ".tessivar-XXXXXX" only, the ones that earlier kills left and at most
//   one more; a copy of a team's vault that holds any text can be read by
//   the vault's owner;
// - a normal run then loads the vault and saves it again, exit status 0,
//   whatever temporary files killed saves have left behind.
// Such leftovers are harmless: nothing reads them, and no vault can have
// their name, since vault usernames may not hold a full stop.
//
// Where each kill landed is known exactly, and the tally is printed:
// - Most runs go under ptrace, which halts the program before and after each
//   system call until the test lets it go on. While it is halted the test
//   looks at the working directory, and at the halt it aims at it kills the
//   program: what it saw is what the kill leaves. A few kills aim at halts
//   before the save; one series kills at every halt from the first at which
//   the save has changed the directory (by creating its temporary file) up
//   to the first after the rename, so kills land in the file replacement
//   with the temporary file empty and with it whole.
// - The others come at varied short delays after the temporary file's
//   creation (inotify), without halts, and so can land in the middle of a
//   system call, the write of 3.6 MB above all. What they left tells where
//   they landed: a temporary file that stays is one that a kill cut off.
// The test requires that a kill of the series landed while the temporary
// file existed; for the team's vault, that kills landed with the copy whole
// and the vault file still old, inside the write into the vault file, and
// with the vault file written into and the copy not yet removed. That
// cannot fail for the machine's speed: the program is taken under ptrace as
// soon as it has started, with all of its loading and encryption still
// ahead of its save, and from then on it moves from one halt to the next
// only when the test lets it.
//
// Further tests record the system calls of one save and check the order of
// its syncs and of its steps in the vault file, and cut a team vault's save
// short where it writes into the vault file, for the copy to be put in
// place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Attributes.h"
#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "SystemCalls.h"
#include "Traced.h"
#include "TracedProgram.h"
#include "VaultText.h"

namespace {

const char kVaultUsername[] = "tester";

// 15,000 records make a document of about 1.8 MB and a file of about 3.6 MB,
// whose write lasts long enough for kills at a delay to land inside it.
const int kRecordCount = 15000;

const char kTemporaryPrefix[] = ".tessivar-";

// Where a kill landed. A save that writes into the vault file itself keeps
// its temporary file as a copy of the new text until the vault holds it.
enum Landing {
  kBeforeReplace,    // loading, the menu or the encryption: no temporary file
  kTemporaryEmpty,   // the temporary file created, nothing written to it
  kTemporaryPartly,  // the temporary file holding part of the new text
  kTemporaryWhole,   // the temporary file holding all of it, the vault file old
  kVaultPartly,      // the copy whole, the vault file being written into
  kVaultWritten,     // the copy whole, the vault file holding the new text
  kNewInPlace,       // the new file renamed into place, or written and its copy gone
  kAfterExit,        // the process had already ended by itself
  kLandings
};

const char* const kLandingNames[kLandings] = {
    "before the file replacement (loading, menu, encryption)",
    "temporary file created, empty",
    "temporary file partly written",
    "temporary file wholly written, the vault file old",
    "vault file being written into (it does not open), its copy whole",
    "vault file written into, its copy not yet removed",
    "the new vault in place, before the process ended",
    "after the process had ended (exit status 0)",
};

bool insideReplacement(Landing landing) {
  return landing != kBeforeReplace && landing != kNewInPlace && landing != kAfterExit;
}

std::string login() { return std::string(kVaultUsername) + "\n" + kPassword + "\n"; }

std::string fileName() { return std::string(kVaultUsername) + ".dat"; }

// The elements of `count` records.
std::vector<std::string> elementsOf(int count) {
  std::vector<std::string> elements;
  elements.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    elements.push_back(element("record " + n, "user" + n, "pw-" + n + "-x",
                               "a description of record number " + n));
  }
  return elements;
}

// A document of `count` records.
std::string documentOf(int count) { return document(elementsOf(count)); }

// A document of `count` records, then those of a seam (see seamAfter), and
// the same with the seam's first record edited and the other two deleted.
struct SeamDocuments {
  std::string before, after;
  std::string input;  // that makes the change, given after the login
};
SeamDocuments seamDocuments(int count) {
  std::vector<std::string> elements = elementsOf(count);
  size_t length = header().size();
  for (const std::string& e : elements) length += e.size();
  const Seam seam = seamAfter(length);
  elements.push_back(element(seam.edited));
  const std::string after = document(elements);
  elements.pop_back();
  for (const Values& record : seam.records) elements.push_back(element(record));
  return {document(elements), after, seam.change + "6\n"};
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes `folder` the folder of a team, of member A and the team's group,
// which every member may write, and `vault` in it a vault of member A that
// the group may write: one that member B can save only by writing into it.
// The folders above must let the members pass.
void makeTeamVault(const std::string& folder, const std::string& vault) {
  if (chown(folder.c_str(), kMemberA.uid, kTeam) != 0 || chmod(folder.c_str(), 02770) != 0 ||
      chown(vault.c_str(), kMemberA.uid, kTeam) != 0 || chmod(vault.c_str(), 0660) != 0) {
    throw systemError("making the team's vault " + vault);
  }
}

// `document` with one more record at its end, as the program saves it.
std::string withRecord(const std::string& document, const std::string& name) {
  const std::string rootEnd = kRootEnd;
  return document.substr(0, document.size() - rootEnd.size()) + element(name, "u", "p", "d") +
         rootEnd;
}

// The input that creates record `name` and saves.
std::string createAndSave(const std::string& name) {
  return login() + "2\n" + name + "\nu\np\nd\n6\n";
}

// The temporary files in `directory`.
std::set<std::string> temporaryFiles(const std::string& directory) {
  std::set<std::string> found;
  for (const std::string& name : directoryEntries(directory)) {
    if (name.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0) {
      found.insert(name);
    }
  }
  return found;
}

// Waits until the save of `pid` creates its temporary file; false when the
// process ends first, which it leaves to be waited for.
bool awaitCreation(DirectoryWatch& watch, pid_t pid) {
  while (!watch.waitFor(IN_CREATE, kTemporaryPrefix, std::chrono::milliseconds(5))) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return false;
    }
  }
  return true;
}

// The halt at which a traced run is killed: the `halt`-th (from 0), counted
// from the run's first halt or from the first at which the save has changed
// the working directory; never when `halt` is negative.
struct Aim {
  bool fromChange;
  int halt;
};

// What a save can change in the working directory: the names in it and the
// vault file's size and time of modification.
struct Footprint {
  std::vector<std::string> entries;
  off_t size;
  long long modified;  // in nanoseconds

  bool operator!=(const Footprint& other) const {
    return entries != other.entries || size != other.size || modified != other.modified;
  }
};

// How a save was ended: killed at a halt, killed at a delay, or not killed.
enum KillKind { kAtHalt, kAfterDelay, kNoKill };

// Whether `user` can open `path` for reading.
bool readableBy(const Nobody& user, const std::string& path) {
  return runInChild([&] {
           if (dropPrivileges(user) != nullptr) _exit(2);
           _exit(open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 3);
         }).status == 0;
}

// What each save of a series does: add a record of its own, or make the
// same change at a seam (see seamDocuments) to a vault put back each time to
// the document before it.
enum Saves { kAddingARecord, kAtASeam };

// The vault under test: its files, what it holds, and where the kills landed.
// A team's vault (see makeTeamVault) is saved by member B.
class SaveUnderKills {
 public:
  SaveUnderKills(bool team, Saves saves, int records)
      : program_(TESSIVAR_BINARY),
        work_(scratch_.file("work")),
        io_(scratch_.file("io")),
        saver_(team ? &kMemberB : nullptr),
        owner_(team ? &kMemberA : nullptr),
        saves_(saves) {
    makeDirectory(work_);
    makeDirectory(io_);
    if (saves == kAtASeam) {
      seam_ = seamDocuments(records);
      document_ = seam_.before;
    } else {
      document_ = documentOf(records);
    }
    writeFile(vaultFile(), encryptByOpenssl(document_, kDigest));
    if (team) {
      if (chmod(scratch_.path().c_str(), 0755) != 0) throw systemError("chmod");
      makeTeamVault(work_, vaultFile());
    }
    identity_ = fileIdentity(vaultFile());
  }

  // Runs a save under ptrace and kills it at `aim`, unless it ends first;
  // checks what it left and returns where it ended.
  Landing killAtHalt(const Aim& aim) {
    const Footprint untouched = footprint();
    const pid_t pid = startSave();
    Traced traced(pid);
    int status = 0, halt = 0, changedAt = -1;
    for (; traced.nextHalt(status); ++halt) {
      if (changedAt < 0 && footprint() != untouched) changedAt = halt;
      const int origin = aim.fromChange ? changedAt : 0;
      if (aim.halt < 0 || origin < 0 || halt - origin != aim.halt) continue;
      const std::string file = readFile(vaultFile());
      const std::set<std::string> temporaries = temporaryFiles(work_);
      kill(pid, SIGKILL);
      status = waitForProcess(pid);
      // The process was halted: the kill left what was seen.
      EXPECT_TRUE(readFile(vaultFile()) == file) << "the vault file changed after the halt";
      EXPECT_EQ(temporaryFiles(work_), temporaries);
      break;
    }
    haltsBeforeChange_ = changedAt < 0 ? halt : changedAt;
    return check(status, aim.halt < 0 ? kNoKill : kAtHalt);
  }

  // The halts of the last traced run before the first at which the save had
  // changed the working directory; all of its halts when it changed nothing.
  int haltsBeforeChange() const { return haltsBeforeChange_; }

  // Runs a save and kills it `delay` after it creates its temporary file, or
  // at once if it ends first; checks what it left and returns where it ended.
  Landing killAfterCreation(std::chrono::microseconds delay) {
    DirectoryWatch watch(work_, IN_CREATE);
    const pid_t pid = startSave();
    if (awaitCreation(watch, pid)) std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    return check(waitForProcess(pid), kAfterDelay);
  }

  // The kills that landed at `landing`, at halts and at delays.
  int landed(Landing landing) const {
    return landed_[kAtHalt][landing] + landed_[kAfterDelay][landing];
  }

  void printTally() const {
    std::printf("Where the kills landed (at a halt + at a delay); %zu temporary files "
                "left behind:\n",
                leftovers_.size());
    for (int landing = 0; landing < kLandings; ++landing) {
      std::printf("  %3d + %3d  %s\n", landed_[kAtHalt][landing], landed_[kAfterDelay][landing],
                  kLandingNames[landing]);
    }
  }

 private:
  std::string vaultFile() const { return work_ + "/" + fileName(); }

  Footprint footprint() const {
    struct stat st {};
    if (::stat(vaultFile().c_str(), &st) != 0) throw systemError("stat " + vaultFile());
    return {directoryEntries(work_), st.st_size,
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }

  // Starts a run that makes the next save's change and saves.
  pid_t startSave() {
    name_ = "save " + std::to_string(++started_);
    writeFile(io_ + "/stdin",
              saves_ == kAtASeam ? login() + seam_.input : createAndSave(name_));
    return startProcess(program_.path(), {}, work_, io_ + "/stdin", io_ + "/stdout",
                        io_ + "/stderr", {}, saver_);
  }

  // The document that the vault file holds. A file that is byte for byte
  // one already decrypted holds the same document.
  std::string decrypted() {
    const std::string file = readFile(vaultFile());
    if (file != knownFile_) {
      if (!decryptByOpenssl(file, kDigest, knownDocument_)) {
        knownDocument_ = "(the vault file does not decrypt)";
      }
      knownFile_ = file;
    }
    return knownDocument_;
  }

  // Whether the temporary file `name` holds the whole new text: it decrypts
  // to `document`.
  bool holdsWhole(const std::string& name, const std::string& document) const {
    std::string held;
    return decryptByOpenssl(readFile(work_ + "/" + name), kDigest, held) && held == document;
  }

  // Checks what a save that ended with `status` left, tallies where the
  // `kind` of kill landed and proves the vault with a normal run.
  Landing check(int status, KillKind kind) {
    SCOPED_TRACE(name_);
    const std::string before = document_,
                      after = saves_ == kAtASeam ? seam_.after : withRecord(document_, name_);
    std::string now = decrypted();
    const std::set<std::string> temporaries = temporaryFiles(work_);
    EXPECT_TRUE(status == 0 || status == -SIGKILL) << "status " << status;
    EXPECT_EQ(readFile(io_ + "/stderr"), "");
    std::set<std::string> expected = temporaries;
    expected.insert(fileName());
    EXPECT_EQ(directoryEntries(work_), std::vector<std::string>(expected.begin(), expected.end()))
        << "an unexpected file";
    std::set<std::string> added;
    for (const std::string& name : temporaries) {
      if (leftovers_.count(name) == 0) added.insert(name);
    }
    EXPECT_EQ(temporaries.size(), leftovers_.size() + added.size())
        << "a temporary file of an earlier kill disappeared";
    EXPECT_LE(added.size(), 1u);
    // A copy is for the vault's readers: its owner can put it in place.
    for (const std::string& name : added) {
      if (owner_ != nullptr && !readFile(work_ + "/" + name).empty()) {
        EXPECT_TRUE(readableBy(*owner_, work_ + "/" + name))
            << "the vault's owner cannot read the copy " << name;
      }
    }

    // A vault file that holds neither document must not open, however
    // much of it decrypts.
    const bool mixed = now != before && now != after;
    const bool copied =
        mixed && saver_ != nullptr && !added.empty() && holdsWhole(*added.begin(), after);
    EXPECT_TRUE(!mixed || copied)
        << "the vault file holds neither the old nor the new document"
        << (saver_ != nullptr ? ", and no copy beside it the whole new one" : "");
    if (mixed) {
      const RunResult opening = runProcess(program_.path(), {}, work_, login(), {}, saver_);
      EXPECT_EQ(console::login() + console::cannotOpen(kVaultUsername), opening.out)
          << "the vault file holds neither the old nor the new document, and it opens";
    }
    if (saver_ != nullptr) {
      EXPECT_EQ(identity_, fileIdentity(vaultFile())) << "the vault file is another file now";
    }

    Landing landing = kBeforeReplace;
    if (status == 0) {
      EXPECT_TRUE(now == after) << "the save ended without the new document";
      landing = kAfterExit;
    } else if (!added.empty()) {
      // The new text: 32 digits for each block of the padded document.
      const size_t written = readFile(work_ + "/" + *added.begin()).size();
      landing = written == 0                             ? kTemporaryEmpty
                : written < 32 * (after.size() / 16 + 1) ? kTemporaryPartly
                : now == after                           ? kVaultWritten
                : mixed                                  ? kVaultPartly
                                                         : kTemporaryWhole;
    } else if (now == after) {
      landing = kNewInPlace;
    }
    if (kind != kNoKill) ++landed_[kind][landing];
    if (copied) {
      // What the vault's owner is told to do: cp keeps the vault file and
      // its owner.
      const RunResult copy = runProcess("cp", {work_ + "/" + *added.begin(), vaultFile()}, work_,
                                        "", {}, owner_);
      EXPECT_EQ(0, copy.status) << "cp by the vault's owner: " << copy.err;
      now = decrypted();
      EXPECT_TRUE(now == after) << "the copy put in place holds another document";
      EXPECT_EQ(identity_, fileIdentity(vaultFile())) << "cp made the vault another file";
    }
    const bool changed = landing != kBeforeReplace;
    document_ = now;
    leftovers_ = temporaries;

    // A normal run loads the vault and saves it unchanged, leftovers or not:
    // the same document under the same key gives the same file. A kill that
    // changed neither the file nor the leftovers needs no new proof.
    if (changed || !provedOnce_) {
      provedOnce_ = true;
      const std::string file = readFile(vaultFile());
      const RunResult normal = runProcess(program_.path(), {}, work_, login() + "6\n", {}, saver_);
      EXPECT_EQ(normal.status, 0) << normal.err;
      EXPECT_EQ(normal.err, "");
      EXPECT_EQ(normal.out, console::login() + console::loaded(fileName()) + console::menu() +
                                console::saved(fileName()));
      EXPECT_TRUE(readFile(vaultFile()) == file) << "the normal save changed the vault file";
      EXPECT_EQ(temporaryFiles(work_), leftovers_) << "the normal save left a file";
    }
    if (saves_ == kAtASeam && document_ != seam_.before) {
      writeFile(vaultFile(), encryptByOpenssl(seam_.before, kDigest));
      document_ = seam_.before;
    }
    return landing;
  }

  TempDir scratch_;
  const ProgramCopy program_;  // that every user may run
  const std::string work_, io_;
  const Nobody* const saver_;              // the team member who saves, or null: this process
  const Nobody* const owner_;              // of a team's vault, or null: this process
  const Saves saves_;
  SeamDocuments seam_;                     // for saves at a seam
  std::string identity_;                   // of the vault file at the start
  std::string document_;                   // that the vault file holds
  std::string knownFile_, knownDocument_;  // the last file decrypted
  std::set<std::string> leftovers_;        // temporary files in work_
  std::string name_;                       // of the save, and of the record that it may add
  int started_ = 0;                        // saves started
  int haltsBeforeChange_ = 0;              // in the last traced run
  int landed_[kNoKill][kLandings] = {};    // kills by kind and landing
  bool provedOnce_ = false;                // a normal run has followed a save
};

// Kills saves of `vault`: at halts spread over the loading, the menu and
// the encryption, at every halt of its file replacement, and at delays after
// its temporary file's creation. Prints where the kills landed.
void killEverywhere(SaveUnderKills& vault) {
  // A first save without a kill counts the halts before it changes the
  // working directory.
  ASSERT_EQ(vault.killAtHalt({false, -1}), kAfterExit);
  const int unchanged = vault.haltsBeforeChange();

  // Kills at halts spread over the loading, the menu and the encryption.
  const int kBeforeKills = 4;
  for (int i = 0; i < kBeforeKills; ++i) {
    vault.killAtHalt({false, unchanged * (2 * i + 1) / (2 * kBeforeKills)});
  }

  // A kill at every halt from the save's first change to the directory up to
  // the first with the new vault in place.
  int inside = 0;
  for (int halt = 0;; ++halt) {
    ASSERT_LT(halt, 100) << "the save did not end its replacement within 100 halts";
    if (!insideReplacement(vault.killAtHalt({true, halt}))) break;
    ++inside;
  }
  EXPECT_GE(inside, 1) << "no kill at a halt landed while the temporary file existed";

  // Kills at delays after the creation, which may cut a system call short.
  const int delays[] = {0, 100, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
  for (int microseconds : delays) {
    vault.killAfterCreation(std::chrono::microseconds(microseconds));
  }

  vault.printTally();
}

TEST(KillDuringSaveTest, VaultFileIsOldOrNewAfterEveryKill) {
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the kills cannot be aimed";
  SaveUnderKills vault(false, kAddingARecord, kRecordCount);
  killEverywhere(vault);
}

// A team's vault that another member saves is written into after a copy:
// the kills must land on both sides of that write, and inside it.
void killTeamSaves(Saves saves, int records) {
  SaveUnderKills vault(true, saves, records);
  killEverywhere(vault);
  EXPECT_GE(vault.landed(kTemporaryWhole), 1) << "no kill with the copy whole, the vault old";
  EXPECT_GE(vault.landed(kVaultPartly), 1) << "no kill inside the write into the vault file";
  EXPECT_GE(vault.landed(kVaultWritten), 1)
      << "no kill with the vault file written into and its copy not yet removed";
}

TEST(KillDuringSaveTest, TeamVaultIsOldOrNewOrDoesNotOpenAfterEveryKill) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as a member of a team";
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the kills cannot be aimed";
  killTeamSaves(kAddingARecord, kRecordCount);
}

// Saves that make the text shorter, so that it ends where a record starts in
// the old text: a vault file cut off between its write and its cut would
// read as the new records followed by old ones. A smaller vault serves: the
// kills at halts land between any two calls, whatever the write's length.
TEST(KillDuringSaveTest, TeamVaultSavedAtARecordSeamIsOldOrNewOrDoesNotOpenAfterEveryKill) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as a member of a team";
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the kills cannot be aimed";
  killTeamSaves(kAtASeam, 2000);
}

// What a recorded system call touched.
enum Touched { kOther, kTemporary, kDirectory, kVault };

// Whether the last component of `path` is a temporary file's name.
bool namesTemporary(const std::string& path) {
  return lastComponent(path).compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0;
}

// What an open touches: a temporary file that it creates, a directory, the
// vault file opened for writing, or something else.
Touched opened(const SystemCall& call) {
  const uint64_t flags = openFlags(call);
  if ((flags & O_CREAT) != 0 && namesTemporary(call.path)) return kTemporary;
  if ((flags & O_DIRECTORY) != 0) return kDirectory;
  if ((flags & O_ACCMODE) != O_RDONLY && lastComponent(call.path) == fileName()) return kVault;
  return kOther;
}

// Where the steps that make a save durable came among its recorded calls:
// indexes, -1 for a step that did not happen. The temporary file is the one
// that an open with O_CREAT of a temporary name returned, the directory one
// opened with O_DIRECTORY, the vault file one opened for writing by its
// name; a descriptor number closed and opened again is followed anew.
struct SaveSteps {
  int created = -1;     // the temporary file's creation
  int lastWrite = -1;   // the last write to it
  int renamed = -1;     // the first rename of a temporary name that succeeded
  int removed = -1;     // the first unlink of a temporary name that succeeded
  int reserved = -1;    // the first reservation of room in the vault file
  std::vector<int> vaultChanges;  // the writes into the vault file and its cuts
  int vaultFirst = -1;            // the first of them
  int vaultLast = -1;             // the last of them
  std::vector<int> fileSyncs, directorySyncs, vaultSyncs;  // that succeeded
  std::vector<Touched> touched;                             // by each call
};

SaveSteps followSave(const std::vector<SystemCall>& calls) {
  SaveSteps steps;
  steps.touched.assign(calls.size(), kOther);
  std::map<int, Touched> open;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const SystemCall& call = calls[i];
    Touched& touched = steps.touched[i];
    const int fd = static_cast<int>(call.args[0]);
    if (isOpen(call.number)) {
      touched = opened(call);
      if (touched == kTemporary && steps.created < 0) steps.created = i;
      if (call.result >= 0) open[static_cast<int>(call.result)] = touched;
    } else if (isRename(call.number) || isUnlink(call.number)) {
      int& step = isRename(call.number) ? steps.renamed : steps.removed;
      if (namesTemporary(call.path) && call.result == 0 && step < 0) step = i;
    } else if (open.count(fd) != 0 &&
               (isWrite(call.number) || isSync(call.number) || call.number == SYS_close ||
                call.number == SYS_ftruncate || call.number == SYS_fallocate)) {
      touched = open[fd];
      const bool changes = isWrite(call.number) || call.number == SYS_ftruncate;
      if (changes && touched == kTemporary) steps.lastWrite = i;
      if (changes && touched == kVault) {
        if (steps.vaultFirst < 0) steps.vaultFirst = i;
        steps.vaultLast = i;
        steps.vaultChanges.push_back(i);
      }
      if (call.number == SYS_fallocate && touched == kVault && steps.reserved < 0) {
        steps.reserved = i;
      }
      if (isSync(call.number) && call.result == 0) {
        if (touched == kTemporary) steps.fileSyncs.push_back(i);
        if (touched == kDirectory) steps.directorySyncs.push_back(i);
        if (touched == kVault) steps.vaultSyncs.push_back(i);
      }
      if (call.number == SYS_close) open.erase(fd);
    }
  }
  return steps;
}

// The calls from the temporary file's creation (or the last 40) to the end,
// one a line: its number, first argument or path, result, and what it
// touched.
std::string excerpt(const std::vector<SystemCall>& calls, const SaveSteps& steps) {
  const int size = static_cast<int>(calls.size());
  const char* const touchedNames[] = {"", "  <- the temporary file", "  <- the directory",
                                      "  <- the vault file"};
  std::ostringstream text;
  for (int i = steps.created < 0 ? std::max(0, size - 40) : steps.created; i < size; ++i) {
    const SystemCall& call = calls[i];
    text << "  #" << i << " " << callName(call.number) << "("
         << (pathArgument(call.number) >= 0 ? "\"" + call.path + "\""
                                            : std::to_string(static_cast<int>(call.args[0])))
         << ", ...) = " << call.result << touchedNames[steps.touched[i]] << "\n";
  }
  return text.str();
}

// Whether one of `indexes` lies strictly between `after` and `before`.
bool between(const std::vector<int>& indexes, int after, int before) {
  return std::any_of(indexes.begin(), indexes.end(),
                     [&](int i) { return after < i && i < before; });
}

// A traced run of the program on a vault of its own, in `work`, that adds a
// record and saves.
struct TracedSave {
  std::vector<SystemCall> calls;
  int status = 0;
  std::string out, err;
};

// Runs the program in `work` (holding the vault) as `user` (null: as this
// process) under ptrace, adds a record and saves, recording every system
// call; `atEntry`, when given, is called at the entry to each call, with
// the process id and the calls so far (that one last). The input is fed
// only once the program is traced (see TracedProgram), so that no call of
// the save can come before the tracing, however fast the machine. False,
// with the reason, when the calls cannot be recorded.
bool traceSave(const std::string& program, const std::string& work, const Nobody* user,
               TracedSave& save, std::string& why,
               const std::function<void(pid_t, const std::vector<SystemCall>&)>& atEntry =
                   nullptr) {
  TracedProgram run(program, work, user);
  run.feed(createAndSave("added"));
  run.endInput();
  try {
    run.runUntil([&](const SystemCall& call, bool entry) {
      if (!entry) {
        if (!save.calls.empty()) save.calls.back().result = call.result;
      } else {
        save.calls.push_back(call);
        if (atEntry) atEntry(run.pid(), save.calls);
      }
      return false;
    });
  } catch (const std::runtime_error& e) {
    why = e.what();
    return false;
  }
  save.status = run.status();
  save.out = run.output();
  save.err = run.errors();
  return true;
}

// Makes the folder `work` with a vault of one record in it.
void makeSmallVault(const std::string& work) {
  makeDirectory(work);
  writeFile(work + "/" + fileName(),
            encryptByOpenssl(document({element("a", "b", "c", "d")}), kDigest));
}

// A kill cannot show a missing sync: what the program wrote stays in the
// page cache, which a kill leaves and a power loss does not. So the system
// calls of one save are recorded under ptrace, and their order checked: the
// temporary file is synced after its last write and before the rename that
// puts it in place, and the directory after that rename. The vault file
// itself is not written into.
TEST(KillDuringSaveTest, SaveSyncsTheFileBeforeItsRenameAndTheDirectoryAfter) {
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the calls cannot be recorded";
  TempDir scratch;
  const std::string work = scratch.file("work");
  makeSmallVault(work);
  TracedSave save;
  std::string why;
  if (!traceSave(TESSIVAR_BINARY, work, nullptr, save, why)) {
    GTEST_SKIP() << "the calls cannot be recorded: " << why;
  }
  EXPECT_EQ(save.status, 0);
  EXPECT_EQ(save.err, "");

  const SaveSteps steps = followSave(save.calls);
  const std::string seen = "\nThe system calls of the save:\n" + excerpt(save.calls, steps);
  ASSERT_GE(steps.created, 0) << "no temporary file was created" << seen;
  ASSERT_GE(steps.lastWrite, 0) << "nothing was written to the temporary file" << seen;
  ASSERT_GE(steps.renamed, 0) << "no rename of the temporary file succeeded" << seen;
  EXPECT_TRUE(between(steps.fileSyncs, steps.lastWrite, steps.renamed))
      << "the temporary file was not synced between its last write (#" << steps.lastWrite
      << ") and its rename (#" << steps.renamed << ")" << seen;
  EXPECT_TRUE(between(steps.directorySyncs, steps.renamed, INT_MAX))
      << "the directory was not synced after the rename (#" << steps.renamed << ")" << seen;
  EXPECT_EQ(steps.vaultFirst, -1) << "the vault file was written into" << seen;
}

// The descriptor that the last open of the vault file for writing among
// `calls` returned, or -1.
long long vaultDescriptor(const std::vector<SystemCall>& calls) {
  long long fd = -1;
  for (const SystemCall& call : calls) {
    if (isOpen(call.number) && opened(call) == kVault) fd = call.result;
  }
  return fd;
}

// The same for a team's vault that another member saves, written into
// after its copy: the copy is synced after its last write, and its name in
// the directory, before room is reserved in the vault file and before that
// file is first written into. That first write turns the file's head into
// line ends, which are synced before the rest of the text goes in; the file
// is cut to its length and synced before its head is written; the file is
// synced after that last write, before the copy goes. So at every point
// that a power loss can leave, the file holds the old text, the new one or
// one whose head is line ends: the test looks at the file at the entry to
// each change of it.
TEST(KillDuringSaveTest, TeamVaultSaveSyncsTheCopyBeforeTheVaultAndTheVaultBeforeTheCopyGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as a member of a team";
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the calls cannot be recorded";
  TempDir scratch;
  ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
  const std::string work = scratch.file("work"), vault = work + "/" + fileName();
  makeSmallVault(work);
  makeTeamVault(work, vault);
  const ProgramCopy program(TESSIVAR_BINARY);
  // The vault file's first 32 characters at the entry to each change of it.
  std::vector<std::string> heads;
  const auto lookAtTheVault = [&](pid_t, const std::vector<SystemCall>& calls) {
    const SystemCall& call = calls.back();
    if ((isWrite(call.number) || call.number == SYS_ftruncate) &&
        static_cast<long long>(call.args[0]) == vaultDescriptor(calls)) {
      heads.push_back(readFile(vault).substr(0, 32));
    }
  };
  TracedSave save;
  std::string why;
  if (!traceSave(program.path(), work, &kMemberB, save, why, lookAtTheVault)) {
    GTEST_SKIP() << "the calls cannot be recorded: " << why;
  }
  EXPECT_EQ(save.status, 0);
  EXPECT_EQ(save.err, "");
  const std::string after =
      document({element("a", "b", "c", "d"), element("added", "u", "p", "d")});
  std::string saved;
  EXPECT_TRUE(decryptByOpenssl(readFile(vault), kDigest, saved) && saved == after);

  const SaveSteps steps = followSave(save.calls);
  const std::string seen = "\nThe system calls of the save:\n" + excerpt(save.calls, steps);
  ASSERT_GE(steps.created, 0) << "no copy was created" << seen;
  ASSERT_GE(steps.lastWrite, 0) << "nothing was written to the copy" << seen;
  ASSERT_GE(steps.removed, 0) << "the copy was not removed" << seen;
  EXPECT_EQ(steps.renamed, -1) << "the copy was renamed" << seen;
  ASSERT_GE(steps.reserved, 0) << "no room was reserved in the vault file" << seen;
  // A head of line ends, the rest of the text, the cut, the head.
  const std::vector<int>& changes = steps.vaultChanges;
  ASSERT_GE(changes.size(), 4u) << "the vault file was not written into in steps" << seen;
  ASSERT_EQ(changes.size(), heads.size()) << seen;
  EXPECT_TRUE(between(steps.fileSyncs, steps.lastWrite, steps.reserved))
      << "the copy was not synced between its last write (#" << steps.lastWrite
      << ") and the reservation in the vault file (#" << steps.reserved << ")" << seen;
  EXPECT_TRUE(between(steps.directorySyncs, steps.created, steps.reserved))
      << "the directory was not synced between the copy's creation (#" << steps.created
      << ") and the reservation in the vault file (#" << steps.reserved << ")" << seen;
  EXPECT_LT(steps.reserved, steps.vaultFirst) << "room was reserved after the first write" << seen;
  for (size_t i = 1; i < heads.size(); ++i) {
    EXPECT_EQ(std::string(32, '\n'), heads[i])
        << "the vault file's head was not line ends at change #" << changes[i] << seen;
  }
  EXPECT_TRUE(between(steps.vaultSyncs, changes[0], changes[1]))
      << "the head of line ends (#" << changes[0] << ") was not synced before the next change (#"
      << changes[1] << ")" << seen;
  const int cut = changes[changes.size() - 2];
  EXPECT_EQ(SYS_ftruncate, save.calls[cut].number) << "no cut before the head" << seen;
  EXPECT_TRUE(between(steps.vaultSyncs, cut, steps.vaultLast))
      << "the cut (#" << cut << ") was not synced before the head was written (#"
      << steps.vaultLast << ")" << seen;
  EXPECT_TRUE(between(steps.vaultSyncs, steps.vaultLast, steps.removed))
      << "the vault file was not synced between its last change (#" << steps.vaultLast
      << ") and the copy's removal (#" << steps.removed << ")" << seen;
}

// A write into a team's vault that fails half-way (here a file size limit
// that the test sets at the moment the save starts writing into the vault
// file) ends the save in message 46 and exit status 1, and leaves the copy,
// which holds the whole new vault and has the vault's permission bits and
// ACL: put in place with cp by the vault's owner, it loads and saves as the
// member's vault, the same file as before.
TEST(KillDuringSaveTest, TeamVaultWriteCutShortLeavesTheCopyToPutInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to save as a member of a team";
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the write cannot be cut";
  TempDir scratch;
  ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
  const std::string work = scratch.file("work"), vault = work + "/" + fileName();
  makeDirectory(work);
  // Larger than what the program writes to its output, which the limit
  // binds too.
  const std::string before = documentOf(100), after = withRecord(before, "added");
  const std::string oldFile = encryptByOpenssl(before, kDigest);
  writeFile(vault, oldFile);
  makeTeamVault(work, vault);
  // A reader named in the vault's ACL, besides the team.
  const std::string acl = aclAttribute({{kAclUserObj, 6, kAclNoId},
                                        {kAclUser, 4, nobody().uid},
                                        {kAclGroupObj, 6, kAclNoId},
                                        {kAclMask, 6, kAclNoId},
                                        {kAclOther, 0, kAclNoId}});
  ASSERT_TRUE(setxattr(vault.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 ||
              errno == ENOTSUP)
      << strerror(errno);
  const std::string identity = fileIdentity(vault);
  const ProgramCopy program(TESSIVAR_BINARY);

  // The limit lets the write into the vault file reach the old file's
  // length, where the two texts differ, and no further. It is set by a child
  // of the member's own ids, as the member could: root here may lack the
  // capability to change another user's limits.
  bool limited = false;
  const auto limitAtVaultWrite = [&](pid_t pid, const std::vector<SystemCall>& calls) {
    if (limited || !isWrite(calls.back().number) ||
        static_cast<long long>(calls.back().args[0]) != vaultDescriptor(calls)) {
      return;
    }
    const ChildOutcome set = runInChild([&] {
      if (const char* failed = dropPrivileges(kMemberB)) {
        std::printf("%s: %s", failed, std::strerror(errno));
        _exit(2);
      }
      const struct rlimit limit = {oldFile.size(), oldFile.size()};
      if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0) {
        std::printf("prlimit: %s", std::strerror(errno));
        _exit(2);
      }
    });
    limited = set.status == 0;
    ASSERT_TRUE(limited) << set.output;
  };
  TracedSave save;
  std::string why;
  if (!traceSave(program.path(), work, &kMemberB, save, why, limitAtVaultWrite)) {
    GTEST_SKIP() << "the calls cannot be recorded: " << why;
  }
  ASSERT_TRUE(limited) << "the save wrote nothing into the vault file";
  EXPECT_EQ(save.status, 1);
  EXPECT_EQ(save.err, "");
  const std::string failed = console::cannotSave(fileName());
  EXPECT_EQ(failed, save.out.substr(save.out.size() - std::min(save.out.size(), failed.size())))
      << "not message 46 last";
  std::string document;
  EXPECT_FALSE(decryptByOpenssl(readFile(vault), kDigest, document) && document == before)
      << "the vault file is still the old one: the write was not cut";
  EXPECT_EQ(identity, fileIdentity(vault));

  const std::set<std::string> copies = temporaryFiles(work);
  ASSERT_EQ(1u, copies.size()) << "no copy, or more than one";
  const std::string copy = work + "/" + *copies.begin();
  EXPECT_TRUE(decryptByOpenssl(readFile(copy), kDigest, document) && document == after)
      << "the copy does not hold the whole new vault";
  EXPECT_EQ(fileMode(vault), fileMode(copy)) << "the copy's permission bits";
  EXPECT_EQ(attributes(vault), attributes(copy)) << "the copy's ACL";
  const RunResult copied = runProcess("cp", {copy, vault}, work, "", {}, &kMemberA);
  EXPECT_EQ(0, copied.status) << "cp by the vault's owner: " << copied.err;
  EXPECT_TRUE(decryptByOpenssl(readFile(vault), kDigest, document) && document == after);
  EXPECT_EQ(identity, fileIdentity(vault));
  const RunResult normal = runProcess(program.path(), {}, work, login() + "6\n", {}, &kMemberB);
  EXPECT_EQ(0, normal.status) << normal.err;
  EXPECT_EQ(normal.out, console::login() + console::loaded(fileName()) + console::menu() +
                            console::saved(fileName()));
}

}  // namespace
