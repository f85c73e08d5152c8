// Runs of the program that meet on one team's vault. One run's save is
// halted under ptrace at a chosen system call; another run loads or saves
// the same vault meanwhile, as far as it can go; then the halted save is let
// go, and the other run after it. The orders are certain: every run moves
// from one system call to the next only when the test lets it. Whatever the
// meeting,
// - a load waits for a save to end and shows the saved records, or refuses
//   (message 19) once it has waited past the bound; never a mix of two
//   vaults;
// - a save waits for another save to end, or fails (message 46) once it
//   has waited past the bound: the vault holds, whole, the document of the
//   last run that said that it saved;
// - no copy is left beside the vault.
//
// The team's vault belongs to member A and the team, mode 0660, in a folder
// of theirs (2770): member A saves it by the rename, members B and C by
// writing into it after a copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleText.h"
#include "Files.h"
#include "Openssl.h"
#include "Processes.h"
#include "SystemCalls.h"
#include "Traced.h"
#include "TracedProgram.h"
#include "VaultText.h"

namespace {

const char kVaultUsername[] = "team";

std::string fileName() { return std::string(kVaultUsername) + ".dat"; }

std::string login() { return std::string(kVaultUsername) + "\n" + kPassword + "\n"; }

// What a run does after its login.
enum Task {
  kShows,       // shows the records (option 1), and its input ends
  kSavesShort,  // edits the first record, deletes the other two, and saves:
                // a shorter text that ends where the second record starts
                // in the old one (see seamAfter)
  kSavesLong,   // adds a record of its own and saves: a longer text
};

// A run of the program: whose, and what it does.
struct Party {
  const char* name;
  const Nobody* user;
  Task task;
};

// Where the first run's save is halted.
enum Halt {
  kBeforeTheWrite,   // its copy whole and synced, before it first changes the
                     // vault file (a reservation, a write or a cut)
  kAtTheCut,         // after its write into the vault file, before the cut
  kBeforeTheRename,  // its new file whole, before the rename over the vault
};

// How the other run meets it.
enum Meet {
  kLoadsMeanwhile,     // starts once the first is halted
  kSavesMeanwhile,     // loaded before the first started, saves once it
                       // is halted
  kSavesPastTheBound,  // the same, and runs to its end while the first
                       // stays halted
};

// The records of the vault at the start: a seam right after the header.
const Seam& seam() {
  static const Seam records = seamAfter(header().size());
  return records;
}

// The input of `party`'s task after the login, without the final "6"
// that saves.
std::string changes(const Party& party) {
  switch (party.task) {
    case kShows:
      return "1\n";
    case kSavesShort:
      return seam().change;
    case kSavesLong:
      return std::string("2\nfrom ") + party.name + "\nu\np\nd\n";
  }
  return "";
}

// The records that `party`'s task leaves, from those at the start.
std::vector<Values> recordsOf(const Party& party) {
  std::vector<Values> records = seam().records;
  if (party.task == kSavesShort) records = {seam().edited};
  if (party.task == kSavesLong) {
    records.push_back({std::string("from ") + party.name, "u", "p", "d"});
  }
  return records;
}

std::string documentOf(const std::vector<Values>& records) {
  std::vector<std::string> elements;
  for (const Values& record : records) elements.push_back(element(record));
  return document(elements);
}

// Follows a run's calls for the first change to the vault file, through the
// descriptor that its open of the vault for writing returned.
class VaultChange {
 public:
  // Whether the run, at `call`, stands at `halt`.
  bool at(Halt halt, const SystemCall& call, bool entry) {
    if (!entry) {
      if (isOpen(call.number) && lastComponent(call.path) == fileName() &&
          (openFlags(call) & O_ACCMODE) != O_RDONLY) {
        vault_ = call.result;
      }
      return false;
    }
    const bool onVault = static_cast<long long>(call.args[0]) == vault_ && vault_ >= 0;
    switch (halt) {
      case kBeforeTheWrite:
        return onVault && (isWrite(call.number) || call.number == SYS_ftruncate ||
                           call.number == SYS_fallocate);
      case kAtTheCut:
        return onVault && call.number == SYS_ftruncate;
      case kBeforeTheRename:
        return isRename(call.number);
    }
    return false;
  }

 private:
  long long vault_ = -1;  // the descriptor
};

// What a run reported, from its output and status.
enum Report { kSaved, kNotSaved, kShown, kNotOpened, kSomethingElse };

Report reportOf(TracedProgram& run, const std::vector<Values>& shown) {
  const std::string out = run.output();
  const auto endsWith = [&](const std::string& end) {
    return out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0;
  };
  if (run.status() == 0 && endsWith(console::saved(fileName()))) return kSaved;
  if (run.status() == 1 && endsWith(console::cannotSave(fileName()))) return kNotSaved;
  if (run.status() == 1 && out == console::login() + console::loaded(fileName()) + console::menu() +
                                      console::display(shown) + console::menu() + "\n") {
    return kShown;
  }
  if (run.status() == 1 && out == console::login() + console::cannotOpen(kVaultUsername)) {
    return kNotOpened;
  }
  return kSomethingElse;
}

const char* const kReportNames[] = {"saved", "not saved (message 46)", "showed the saved records",
                                    "refused the vault (message 19)", "something else"};

// A run's report as a failure message shows it.
std::string told(TracedProgram& run, Report report) {
  return std::string(kReportNames[report]) + " (status " + std::to_string(run.status()) +
         ", standard error \"" + run.errors() + "\"):\n" + run.output();
}

TEST(ConcurrentRunsTest, TeamVaultRunsThatMeetTakeTurns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as members of a team";
  if (!mayTrace()) GTEST_SKIP() << "ptrace is not permitted here: the runs cannot be halted";
  const Party owner = {"A", &kMemberA, kSavesLong}, memberB = {"B", &kMemberB, kSavesShort},
              memberC = {"C", &kMemberC, kSavesLong}, ownerLooks = {"A", &kMemberA, kShows},
              memberBLong = {"B", &kMemberB, kSavesLong};
  struct Row {
    const char* label;
    Party first;
    Halt halt;
    Party other;
    Meet meet;
  } rows[] = {
      {"the owner opens the vault while member B's shorter text waits for its cut", memberB,
       kAtTheCut, ownerLooks, kLoadsMeanwhile},
      {"member C saves a longer text while member B's shorter text waits for its cut", memberB,
       kAtTheCut, memberC, kSavesMeanwhile},
      {"member B saves while the owner's new file waits for its rename", owner, kBeforeTheRename,
       memberBLong, kSavesMeanwhile},
      {"the owner saves while member B's copy waits to go into the vault, past the bound",
       memberBLong, kBeforeTheWrite, owner, kSavesPastTheBound},
  };
  const ProgramCopy program(TESSIVAR_BINARY);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir scratch;
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
    const std::string work = scratch.file("work"), vault = work + "/" + fileName();
    makeDirectory(work);
    const std::string start = documentOf(seam().records);
    writeFile(vault, encryptByOpenssl(start, kDigest));
    ASSERT_EQ(0, chown(work.c_str(), kMemberA.uid, kTeam));
    ASSERT_EQ(0, chmod(work.c_str(), 02770));
    ASSERT_EQ(0, chown(vault.c_str(), kMemberA.uid, kTeam));
    ASSERT_EQ(0, chmod(vault.c_str(), 0660));

    // A save that meets the first has loaded the vault before the first
    // started, and waits at the menu.
    std::unique_ptr<TracedProgram> other;
    const auto startOther = [&] {
      other.reset(new TracedProgram(program.path(), work, row.other.user));
      other->feed(login() + changes(row.other));
    };
    if (row.meet != kLoadsMeanwhile) {
      startOther();
      ASSERT_TRUE(other->runUntil([&](const SystemCall& call, bool entry) {
        return other->waitsForInput(call, entry);
      })) << "the other run ended before its save: "
          << other->output();
    }

    TracedProgram first(program.path(), work, row.first.user);
    first.feed(login() + changes(row.first) + "6\n");
    first.endInput();
    VaultChange change;
    ASSERT_TRUE(first.runUntil([&](const SystemCall& call, bool entry) {
      return change.at(row.halt, call, entry);
    })) << "the first run ended before its halt: "
        << first.output();

    // The other run goes as far as it can: until it finds the vault locked,
    // reaches its own cut or ends; or, past the bound, to its end.
    if (row.meet == kLoadsMeanwhile) startOther();
    if (row.meet != kLoadsMeanwhile) other->feed("6\n");
    other->endInput();
    bool waited = false;
    other->runUntil([&](const SystemCall& call, bool entry) {
      if (!entry && call.number == SYS_flock && call.result == -EWOULDBLOCK) waited = true;
      if (row.meet == kSavesPastTheBound) return false;
      return waited || (entry && call.number == SYS_ftruncate);
    });
    const bool otherEndedFirst = other->ended();
    first.finish();
    other->finish();

    // A load shows the records of the first run's save.
    const std::vector<Values> saved = recordsOf(row.first);
    const Report firstReport = reportOf(first, saved), otherReport = reportOf(*other, saved);
    EXPECT_TRUE(waited) << "the other run did not wait for the first";
    EXPECT_TRUE(firstReport == kSaved || firstReport == kNotSaved)
        << "the first run " << told(first, firstReport);
    if (row.other.task == kShows) {
      EXPECT_TRUE(otherReport == kShown || otherReport == kNotOpened)
          << "the load " << told(*other, otherReport);
    } else if (row.meet == kSavesPastTheBound) {
      EXPECT_EQ(kNotSaved, otherReport) << "the other run " << told(*other, otherReport);
    } else {
      EXPECT_TRUE(otherReport == kSaved || otherReport == kNotSaved)
          << "the other run " << told(*other, otherReport);
    }

    // The vault holds the document of the last run that said it saved.
    std::string expected = start;
    const auto ended = [&](Report report, const Party& party) {
      if (report == kSaved) expected = documentOf(recordsOf(party));
    };
    if (otherEndedFirst) ended(otherReport, row.other);
    ended(firstReport, row.first);
    if (!otherEndedFirst) ended(otherReport, row.other);
    std::string held;
    EXPECT_TRUE(decryptByOpenssl(readFile(vault), kDigest, held) && held == expected)
        << "the vault holds " << (held.empty() ? "no document" : held) << ", not " << expected;
    EXPECT_EQ(std::vector<std::string>{fileName()}, directoryEntries(work));
  }
}

}  // namespace
