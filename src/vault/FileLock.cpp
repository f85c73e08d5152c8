#include "vault/FileLock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

// Whether a failed flock says that the file system keeps no locks.
bool noLocksHere(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

}  // namespace

const std::chrono::milliseconds FileLock::kWait(10000);

FileLock::Result FileLock::take(int fd, int operation, const std::string& target,
                                Deadline deadline) {
  // The pauses grow from 1 ms to 50 ms: a short save is not waited for
  // long, and a long one is not asked about too often.
  std::chrono::milliseconds pause(1);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (noLocksHere(errno)) return Unlocked;
    if (errno != EWOULDBLOCK) return Failed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Busy;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  struct stat held, named;
  if (::fstat(fd, &held) != 0) return Failed;
  if (::lstat(target.c_str(), &named) != 0) return errno == ENOENT ? Replaced : Failed;
  const bool same = held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return same ? Locked : Replaced;
}
