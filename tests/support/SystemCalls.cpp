/*
 * Classifies the system call numbers of a traced process as opens, renames, unlinks, writes or
 * syncs, finds the argument that holds a path and an open's flags, and names the calls that the
 * tests follow. The older calls, which only some architectures define, are guarded by #ifdef.
 */
#include "SystemCalls.h"

#include <sys/syscall.h>

#include <utility>

// The older calls take the path first; the *at forms take a directory descriptor first, so their
// path is argument 1.
int pathArgument(long number) {
  switch (number) {
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
      return 0;
    case SYS_openat:
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
    case SYS_unlinkat:
      return 1;
    default:
      return -1;
  }
}

bool isOpen(long number) {
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

bool isRename(long number) {
#ifdef SYS_rename
  if (number == SYS_rename) return true;
#endif
#ifdef SYS_renameat2
  if (number == SYS_renameat2) return true;
#endif
  return number == SYS_renameat;
}

bool isUnlink(long number) {
#ifdef SYS_unlink
  if (number == SYS_unlink) return true;
#endif
  return number == SYS_unlinkat;
}

bool isWrite(long number) {
  return number == SYS_write || number == SYS_pwrite64 || number == SYS_writev ||
         number == SYS_pwritev;
}

bool isSync(long number) { return number == SYS_fsync || number == SYS_fdatasync; }

// The flags follow the path: argument 1 for open, 2 for openat. This holds only for a call that
// isOpen accepts.
uint64_t openFlags(const SystemCall& call) { return call.args[pathArgument(call.number) + 1]; }

std::string callName(long number) {
  const std::pair<long, const char*> names[] = {
#ifdef SYS_open
      {SYS_open, "open"},
#endif
#ifdef SYS_rename
      {SYS_rename, "rename"},
#endif
#ifdef SYS_renameat2
      {SYS_renameat2, "renameat2"},
#endif
#ifdef SYS_unlink
      {SYS_unlink, "unlink"},
#endif
      {SYS_openat, "openat"},       {SYS_renameat, "renameat"},   {SYS_write, "write"},
      {SYS_pwrite64, "pwrite64"},   {SYS_writev, "writev"},       {SYS_pwritev, "pwritev"},
      {SYS_fsync, "fsync"},         {SYS_fdatasync, "fdatasync"}, {SYS_close, "close"},
      {SYS_unlinkat, "unlinkat"},   {SYS_ftruncate, "ftruncate"}, {SYS_fallocate, "fallocate"},
      {SYS_flock, "flock"},
  };
  // A linear search; a number missing from the table, say 999, gives "syscall 999".
  for (const auto& name : names) {
    if (name.first == number) return name.second;
  }
  return "syscall " + std::to_string(number);
}
