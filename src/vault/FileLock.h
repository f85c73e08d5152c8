#ifndef TESSIVAR_VAULT_FILELOCK_H
#define TESSIVAR_VAULT_FILELOCK_H

#include <chrono>
#include <string>

// Keeps the saves and loads of one vault file, by any number of processes,
// from overlapping: an advisory lock (flock) on the open file, shared for a
// load and exclusive for a save, which goes when the descriptor closes.
class FileLock {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  enum Result {
    Locked,    // held, on the file that the name leads to now
    Unlocked,  // the file system keeps no locks: go on without one
    Replaced,  // another file took the name while this one was waited for,
               // or the name went
    Busy,      // still held by another process at the deadline
    Failed,    // the lock or the check failed: errno tells why
  };

  // How long a run waits in all for another run's save or load of the same
  // vault before it gives up: far longer than a save takes.
  static const std::chrono::milliseconds kWait;

  // Takes the lock `operation` (LOCK_SH or LOCK_EX) on the open file `fd`,
  // trying again after short pauses until `deadline`, then checks that
  // `target`, a name with no symbolic link in it, still leads to that file
  // and that the file still has a name.
  static Result take(int fd, int operation, const std::string& target, Deadline deadline);
};

#endif  // TESSIVAR_VAULT_FILELOCK_H
