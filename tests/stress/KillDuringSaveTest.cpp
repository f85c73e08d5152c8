// Kills the program with SIGKILL at many moments of a run that loads a large
// vault, adds a record and saves, and checks after every kill that
// - the vault file decrypts (with openssl, independently of the program) to
//   exactly the old document or exactly the new one, never to a mix, a
//   shorter text or nothing;
// - a normal run then loads the vault and saves it again, exit status 0,
//   whatever temporary files killed saves have left behind.
//
// The save writes a temporary file ".tessivar-XXXXXX" next to the vault file,
// syncs it and renames it over the vault file. A kill between the temporary
// file's creation and the rename leaves it behind; such leftovers are
// harmless: nothing reads them, and no vault can have their name, since vault
// usernames may not hold a full stop.
//
// Most kills are aimed at the file replacement itself: the test watches the
// working directory with inotify and kills at varied short delays after the
// temporary file is created, first written and closed. The others come at
// varied delays after the start, while the vault is loaded or encrypted. The
// tally of where the kills landed is printed.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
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

using Clock = std::chrono::steady_clock;
using Microseconds = std::chrono::microseconds;

// 15,000 records make a document of about 1.8 MB and a file of about 3.6 MB,
// large enough that writing and syncing the file takes a while.
const int kRecordCount = 15000;
// The kills that must hit a running program; kills that come after the
// program has ended do not count, and the plan is repeated until enough hit.
const int kRequiredHits = 50;
// Of these, the kills that must land in the file replacement itself.
const int kRequiredDuringReplace = 10;

const char kTemporaryPrefix[] = ".tessivar-";

// Where a kill landed.
enum Landing {
  kBeforeReplace,   // loading, the menu or the encryption: no temporary file
  kDuringReplace,   // the temporary file written or synced, not yet renamed
  kAfterRename,     // the new file in place, the process not yet ended
  kAfterExit,       // the process had already ended by itself
};

const char* const kLandingNames[] = {
    "before the file replacement (loading, menu, encryption)",
    "during the file replacement (temporary file, before the rename)",
    "after the rename, before the process ended",
    "after the process had ended (exit status 0)",
};

std::string login() { return std::string(kVaultUsername) + "\n" + kPassword + "\n"; }

std::string fileName() { return std::string(kVaultUsername) + ".dat"; }

std::string largeDocument() {
  std::vector<std::string> elements;
  elements.reserve(kRecordCount);
  for (int i = 0; i < kRecordCount; ++i) {
    const std::string n = std::to_string(i);
    elements.push_back(element("record " + n, "user" + n, "pw-" + n + "-x",
                                     "a description of record number " + n));
  }
  return document(elements);
}

// `document` with one more record at its end, as the program saves it.
std::string withRecord(const std::string& document, const std::string& name) {
  const std::string rootEnd = "</Tessivar>";
  return document.substr(0, document.size() - rootEnd.size()) +
         element(name, "u", "p", "d") + rootEnd;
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

// A process of the program, started at `started`.
struct Child {
  pid_t pid;
  Clock::time_point started;
};

Child start(const std::string& work, const std::string& io, const std::string& input) {
  writeFile(io + "/stdin", input);
  Child run;
  run.started = Clock::now();
  run.pid = startProcess(TESSIVAR_BINARY, {}, work, io + "/stdin", io + "/stdout",
                         io + "/stderr");
  return run;
}

// Whether the process has ended; reaps it then and sets `status`.
bool ended(pid_t pid, int& status) {
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return false;
  status = WIFSIGNALED(raw) ? -WTERMSIG(raw) : WEXITSTATUS(raw);
  return true;
}

// Waits for one of `events` on the save's temporary file in the watched
// directory, or for the process to end (then sets `status` and returns
// false).
bool awaitTemporaryFile(DirectoryWatch& watch, uint32_t events, pid_t pid, int& status) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (watch.waitFor(events, kTemporaryPrefix, std::chrono::milliseconds(5))) return true;
    if (ended(pid, status)) return false;
  }
  throw std::runtime_error("the save did not begin within a minute");
}

// How long a run took until its temporary file appeared and until it ended.
struct Timing {
  Microseconds untilTemporary;
  Microseconds untilExit;
};

// The first kills of the plan come at delays from the start, spread evenly
// up to nine tenths of the time that the last run took to create its
// temporary file: they land in the loading, the menu or the encryption.
const int kTimedKills = 16;

// The other kills follow an event on the temporary file: its creation (the
// write follows), the first write to it (the sync follows) or its close (the
// rename follows), each at a short delay; most land in the replacement, some
// after it.
struct EventKill {
  uint32_t event;  // of inotify
  int microseconds;
};
const EventKill kEventKills[] = {
    {IN_CREATE, 0},       {IN_CREATE, 0},       {IN_CREATE, 0},
    {IN_CREATE, 50},      {IN_CREATE, 100},     {IN_CREATE, 150},
    {IN_CREATE, 200},     {IN_CREATE, 300},     {IN_CREATE, 400},
    {IN_CREATE, 500},     {IN_CREATE, 750},     {IN_CREATE, 1000},
    {IN_CREATE, 1500},    {IN_CREATE, 2000},    {IN_CREATE, 3000},
    {IN_CREATE, 4000},    {IN_CREATE, 6000},    {IN_CREATE, 8000},
    {IN_CREATE, 12000},   {IN_CREATE, 16000},
    {IN_MODIFY, 0},       {IN_MODIFY, 0},       {IN_MODIFY, 100},
    {IN_MODIFY, 250},     {IN_MODIFY, 500},     {IN_MODIFY, 1000},
    {IN_MODIFY, 2000},    {IN_MODIFY, 3000},    {IN_MODIFY, 4000},
    {IN_MODIFY, 6000},    {IN_MODIFY, 8000},    {IN_MODIFY, 12000},
    {IN_CLOSE_WRITE, 0},  {IN_CLOSE_WRITE, 0},  {IN_CLOSE_WRITE, 0},
    {IN_CLOSE_WRITE, 0},  {IN_CLOSE_WRITE, 10}, {IN_CLOSE_WRITE, 20},
    {IN_CLOSE_WRITE, 50}, {IN_CLOSE_WRITE, 100}, {IN_CLOSE_WRITE, 200},
    {IN_CLOSE_WRITE, 500}, {IN_CLOSE_WRITE, 1000}, {IN_CLOSE_WRITE, 5000},
};
const int kPlannedKills = kTimedKills + sizeof kEventKills / sizeof kEventKills[0];

// Runs the program to its end with `input`, timing it.
RunResult timedRun(const std::string& work, const std::string& io,
                   const std::string& input, Timing& timing) {
  DirectoryWatch watch(work, IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  const Child child = start(work, io, input);
  RunResult result;
  if (awaitTemporaryFile(watch, IN_CREATE, child.pid, result.status)) {
    timing.untilTemporary =
        std::chrono::duration_cast<Microseconds>(Clock::now() - child.started);
    result.status = waitForProcess(child.pid);
  }
  timing.untilExit = std::chrono::duration_cast<Microseconds>(Clock::now() - child.started);
  result.out = readFile(io + "/stdout");
  result.err = readFile(io + "/stderr");
  return result;
}

TEST(KillDuringSaveTest, VaultFileIsOldOrNewAfterEveryKill) {
  TempDir scratch;
  const std::string work = scratch.file("work"), io = scratch.file("io");
  makeDirectory(work);
  makeDirectory(io);
  const std::string vaultFile = work + "/" + fileName();

  std::string document = largeDocument();
  writeFile(vaultFile, encryptByOpenssl(document, kDigest));

  // The document that the vault file holds now. A file that is byte for
  // byte one already decrypted holds the same document.
  std::string knownFile, knownDocument;
  auto decrypted = [&]() {
    const std::string file = readFile(vaultFile);
    if (file != knownFile) {
      if (!decryptByOpenssl(file, kDigest, knownDocument)) {
        knownDocument = "(the vault file does not decrypt)";
      }
      knownFile = file;
    }
    return knownDocument;
  };

  // Kills at a delay from the start are timed after the latest
  // uninterrupted run: the first one here, then the normal run after each
  // kill.
  Timing timing{};
  {
    const RunResult first = timedRun(work, io, createAndSave("first"), timing);
    ASSERT_EQ(first.status, 0) << first.err;
    document = withRecord(document, "first");
    ASSERT_EQ(decrypted(), document);
  }

  int landed[4] = {0, 0, 0, 0};
  std::set<std::string> leftovers;
  int kills = 0;
  for (; kills < kPlannedKills ||
         (kills - landed[kAfterExit] < kRequiredHits && kills < 2 * kPlannedKills);
       ++kills) {
    SCOPED_TRACE("kill " + std::to_string(kills));
    const std::string name = "kill " + std::to_string(kills);
    const std::string before = document, after = withRecord(document, name);

    const int step = kills % kPlannedKills;
    DirectoryWatch watch(work, IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    const Child child = start(work, io, createAndSave(name));
    int status = 0;
    bool reaped = false;
    if (step < kTimedKills) {
      std::this_thread::sleep_until(
          child.started + std::chrono::duration_cast<Microseconds>(
                              timing.untilTemporary * 0.9 * (step + 0.5) / kTimedKills));
    } else {
      const EventKill& plan = kEventKills[step - kTimedKills];
      reaped = !awaitTemporaryFile(watch, plan.event, child.pid, status);
      if (!reaped) std::this_thread::sleep_for(Microseconds(plan.microseconds));
    }
    if (!reaped) {
      kill(child.pid, SIGKILL);
      status = waitForProcess(child.pid);
    }

    const std::string now = decrypted();
    const std::set<std::string> temporaries = temporaryFiles(work);
    ASSERT_TRUE(now == before || now == after)
        << "the vault file holds neither the old nor the new document";
    ASSERT_TRUE(status == 0 || status == -SIGKILL) << "status " << status;
    ASSERT_EQ(directoryEntries(work).size(), temporaries.size() + 1) << "an unexpected file";
    EXPECT_EQ(readFile(io + "/stderr"), "");
    Landing landing = kBeforeReplace;
    if (status == 0) {
      EXPECT_EQ(now, after);
      landing = kAfterExit;
    } else if (now == after) {
      landing = kAfterRename;
    } else if (temporaries.size() > leftovers.size()) {
      landing = kDuringReplace;
    }
    ++landed[landing];
    document = now;
    leftovers = temporaries;

    // A normal run loads the vault and saves it unchanged, leftovers or not:
    // the same document under the same key gives the same file. A kill that
    // changed neither the file nor the leftovers needs no new proof.
    if (landing != kBeforeReplace || kills == 0) {
      const std::string file = readFile(vaultFile);
      const RunResult normal = timedRun(work, io, login() + "6\n", timing);
      ASSERT_EQ(normal.status, 0) << normal.err;
      EXPECT_EQ(normal.err, "");
      EXPECT_EQ(normal.out, console::login() + console::loaded(fileName()) + console::menu() +
                                console::saved(fileName()));
      EXPECT_EQ(readFile(vaultFile), file);
      EXPECT_EQ(temporaryFiles(work), leftovers) << "the normal save left a file";
    }
  }

  std::printf("%d kills, %zu temporary files left behind:\n", kills, leftovers.size());
  for (int landing = 0; landing < 4; ++landing) {
    std::printf("  %3d %s\n", landed[landing], kLandingNames[landing]);
  }
  EXPECT_GE(kills - landed[kAfterExit], kRequiredHits);
  EXPECT_GE(landed[kDuringReplace], kRequiredDuringReplace);
}

}  // namespace
