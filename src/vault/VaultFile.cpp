#include "vault/VaultFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "vault/FileLock.h"
#include "vault/VaultPath.h"

namespace {

// Owns a descriptor: closes it when it goes out of scope, or earlier through
// close(), which reports the outcome.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }
  // Closes the descriptor held, if any, and holds `other` instead.
  void reset(int other) {
    if (fd >= 0) ::close(fd);
    fd = other;
  }
  // Closes now and reports whether the close succeeded.
  bool close() {
    int result = ::close(fd);
    fd = -1;
    return result == 0;
  }

 private:
  int fd;
};

// Holds every signal that can be held (all but SIGKILL and SIGSTOP) for its
// lifetime; those that arrive meanwhile act when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved;
};

// A new file made by mkostemp from `pattern` (ending in "XXXXXX"), removed
// again when this goes out of scope unless it was kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern)
      : path_(std::move(pattern)),
        file_(::mkostemp(&path_[0], O_CLOEXEC)),
        created_(file_.get() >= 0) {}
  ~TemporaryFile() {
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return created_; }
  int get() const { return file_.get(); }
  const std::string& path() const { return path_; }
  // Closes the file, which stays until it is kept or this ends.
  bool close() { return file_.close(); }
  // The file is to stay when this ends: it took another name, or it holds
  // what nothing else holds.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  Descriptor file_;
  const bool created_;
  bool kept_ = false;
};

// Whether `size` bytes could be held in memory at all: no more than the
// machine's memory and swap together. Beyond that an allocation may seem to
// succeed and the process be killed once the pages are touched.
bool couldFitInMemory(off_t size) {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return true;  // unknown: the allocation decides
  const unsigned long long total =
      (static_cast<unsigned long long>(info.totalram) + info.totalswap) * info.mem_unit;
  return static_cast<unsigned long long>(size) <= total;
}

// Writes `size` bytes from `data` into the open file `fd` at `offset`.
bool writeAllAt(int fd, const char* data, size_t size, size_t offset) {
  while (size > 0) {
    ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<size_t>(written);
  }
  return true;
}

// Fills `text` through `read`, which is called as the *xattr calls are: with
// no buffer to learn the size, then with a buffer of that size. A value that
// grew in between is read again. False when `read` fails.
template <typename Read>
bool readSized(Read read, std::string& text) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    text.resize(static_cast<size_t>(size));
    const ssize_t got = read(&text[0], text.size());
    if (got >= 0) {
      text.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The value of the extended attribute `name` of `fd`; false when it has none
// or it cannot be read.
bool attributeValue(int fd, const char* name, std::string& value) {
  return readSized(
      [&](char* buffer, size_t size) { return ::fgetxattr(fd, name, buffer, size); }, value);
}

// The access ACL, kept by the kernel as this extended attribute.
const char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file `to` every extended attribute of `from` that this user
// can see, its access ACL among them, and no access ACL where `from` has
// none: a new file takes one from its folder's default ACL. A file system
// without extended attributes has none to copy.
bool copyAttributes(int from, int to) {
  std::string names;  // each name followed by a NUL byte
  if (!readSized([&](char* buffer, size_t size) { return ::flistxattr(from, buffer, size); },
                 names)) {
    return errno == ENOTSUP;
  }
  bool hasAcl = false;
  for (const char* name = names.c_str(); name < names.c_str() + names.size();
       name += std::strlen(name) + 1) {
    hasAcl = hasAcl || std::strcmp(name, kAccessAcl) == 0;
    std::string value, present;
    if (!attributeValue(from, name, value)) return false;
    // One that the new file carries already, such as a security label that
    // its folder gives every new file, may be one that this user cannot set.
    if (attributeValue(to, name, present) && present == value) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return hasAcl || ::fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA ||
         errno == ENOTSUP;
}

// Gives the new file `fd` the owner, group, extended attributes (its ACL
// among them) and permission bits of the file `from` that it replaces, whose
// state is `replaced`. The owner and group come first, since changing them
// clears the set-user-ID and set-group-ID bits; the mode comes last, since
// setting an ACL sets the group bits from its mask. False after a failure,
// errno EPERM where this user may not give a file that owner, group or
// attribute.
bool takeOwnerAndAttributes(int fd, int from, const struct stat& replaced) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid) &&
      ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    return false;
  }
  return copyAttributes(from, fd) && ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Lets those who may read the vault `from`, whose state is `vault`, read the
// new file `fd` that cannot take its place and is only its copy, as far as
// the copy's owner may: the copy takes the vault's group, then its access
// ACL and permission bits, but no set-user-ID or set-group-ID bit. A copy
// that cannot take the vault's group stays readable by its owner only, since
// the vault's group bits would let another group read it. Best effort: a
// step that fails leaves the copy as it is.
void shareLikeVault(int fd, int from, const struct stat& vault) {
  if (::fchown(fd, static_cast<uid_t>(-1), vault.st_gid) != 0) return;
  std::string acl;
  if (attributeValue(from, kAccessAcl, acl)) {
    if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) return;
  } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return;
  }
  ::fchmod(fd, vault.st_mode & 0777);
}

// Flushes the directory's entries (a rename, a new file) to disk; best
// effort, since some file systems refuse fsync on a directory.
void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The characters at the start of a vault file that hold the first block of
// its ciphertext, and so the start of the document's root tag. The reader
// skips line ends: a file whose head is line ends decrypts, if at all, to a
// document without that tag, and does not load.
const size_t kHeadSize = 32;

// Reserves room on disk for the first `size` bytes of the open file `fd`,
// whose state is `st`, its length unchanged, so that a write within them
// cannot run out of room half-way. False when there is none; true also
// where the file system cannot reserve room.
bool reserveRoom(int fd, size_t size, const struct stat& st) {
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
  // A reservation that failed may keep what it took past the file's end
  // (ext4 does), which a cut to the file's own length gives back, its
  // content as it was. Should the cut fail, the next save's cut gives it
  // back.
  struct stat now;
  if (::fstat(fd, &now) == 0 && now.st_blocks > st.st_blocks) {
    const int cut = ::ftruncate(fd, st.st_size);
    static_cast<void>(cut);
  }
  return false;
}

// Writes `content` into the open file `fd`, cuts the file to its length and
// syncs it, so that at no point, whether a kill or a power loss ends the
// write, does the file hold part of the old text and part of the new: it
// holds the old text, the new one, or a text whose head is line ends, which
// does not load. So the head becomes line ends first, synced; then the rest
// of the text goes in and the file is cut and synced; only then does the
// head follow, synced. The head lies within one page, which no kill cuts.
bool writeInto(int fd, const std::string& content) {
  const size_t head = std::min(kHeadSize, content.size());
  const std::string lineEnds(kHeadSize, '\n');
  return writeAllAt(fd, lineEnds.data(), lineEnds.size(), 0) && ::fdatasync(fd) == 0 &&
         writeAllAt(fd, content.data() + head, content.size() - head, head) &&
         ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fdatasync(fd) == 0 &&
         writeAllAt(fd, content.data(), head, 0) && ::fsync(fd) == 0;
}

// Opens the file that `path` leads to, as VaultPath::resolve finds it
// (`target`), with `flags`, into `file`, and locks it with `operation`
// (LOCK_SH or LOCK_EX), waiting FileLock::kWait at most in all for the runs
// that hold it. Where another file took the name meanwhile, it starts again
// with that one. Returns 0, with the locked file's state in `st`, or the
// errno of the failure: that of resolve (`target` is then empty), that of
// the open (ENOENT: the name leads to no file yet), EACCES also for a file
// that is not a regular file or not trusted in its folder (neither is
// locked), EWOULDBLOCK when the wait ran out, or that of the lock.
int openLocked(const std::string& path, int flags, int operation, Descriptor& file,
               std::string& target, struct stat& st) {
  const FileLock::Deadline deadline = std::chrono::steady_clock::now() + FileLock::kWait;
  for (;;) {
    target.clear();
    if (const int error = VaultPath::resolve(path, target)) {
      target.clear();
      return error;
    }
    file.reset(::open(target.c_str(), flags));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || !VaultPath::trusts(VaultPath::folderOf(target), st)) {
      return EACCES;
    }
    switch (FileLock::take(file.get(), operation, target, deadline)) {
      case FileLock::Locked:
      case FileLock::Unlocked:
        // Another run may have changed the file while this one waited.
        return ::fstat(file.get(), &st) == 0 ? 0 : errno;
      case FileLock::Replaced:
        if (std::chrono::steady_clock::now() < deadline) continue;
        return EWOULDBLOCK;
      case FileLock::Busy:
        return EWOULDBLOCK;
      case FileLock::Failed:
        return errno;
    }
  }
}

}  // namespace

VaultFile::ReadResult VaultFile::readWhole(const std::string& path,
                                           std::string& content) {
  // A name too long for the file system names no file that could exist.
  const auto failed = [](int error) {
    return error == ENOENT || error == ENAMETOOLONG ? Missing : Unreadable;
  };
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; a regular
  // file ignores it. What the save would not replace is not read either:
  // the user's changes would be lost at the save. The shared lock waits for
  // a save of the file to end, and keeps the next from starting until the
  // file is read.
  Descriptor file(-1);
  std::string target;
  struct stat st;
  if (const int error = openLocked(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                   LOCK_SH, file, target, st)) {
    return failed(error);
  }
  if (!couldFitInMemory(st.st_size)) return Unreadable;

  try {
    content.assign(static_cast<size_t>(st.st_size), '\0');
  } catch (const std::bad_alloc&) {
    return Unreadable;
  } catch (const std::length_error&) {
    return Unreadable;
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t got = ::read(file.get(), &content[done], content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Unreadable;  // an error, or a file cut short
    done += static_cast<size_t>(got);
  }
  // Anything but the end of the file here, a further byte or an error, means
  // that what was read is not the whole file.
  char extra;
  if (::read(file.get(), &extra, 1) != 0) return Unreadable;
  return Read;
}

bool VaultFile::replace(const std::string& path, const std::string& content) {
  try {
    return replaceWhole(path, content);
  } catch (const std::bad_alloc&) {
    return false;  // the temporary file, if any, is removed on the way out
  }
}

bool VaultFile::replaceWhole(const std::string& path, const std::string& content) {
  // The file must open for writing as it is, neither created nor truncated:
  // its mode, owner, attributes and mount decide whether it may change, as
  // they would for a write in place, which goes through this descriptor
  // where the file cannot be replaced. O_NONBLOCK keeps a FIFO from
  // blocking. Another user's file in a sticky folder that others may write
  // is not taken over either. The exclusive lock, held until the file is
  // replaced or written into and synced, lets no other save or load of it
  // run meanwhile. A new vault has no file to lock yet.
  Descriptor existing(-1);
  std::string target;
  struct stat replaced {};
  if (const int error =
          openLocked(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, LOCK_EX,
                     existing, target, replaced)) {
    if (error != ENOENT || target.empty()) return false;
  }
  const std::string directory = VaultPath::folderOf(target);

  // The temporary name can never be a vault file's name: vault names end in
  // ".dat" and hold no other full stop.
  HeldSignals held;
  TemporaryFile file(directory + "/.tessivar-XXXXXX");
  if (!file.created()) return false;
  // A new file that cannot be given the old one's owner, group or attributes
  // would not replace it faithfully: it is then only a copy, for the text to
  // go into the old file itself.
  bool faithful = true;
  if (existing.get() >= 0 && !takeOwnerAndAttributes(file.get(), existing.get(), replaced)) {
    if (errno != EPERM) return false;
    faithful = false;
    shareLikeVault(file.get(), existing.get(), replaced);
  }
  bool ok = writeAllAt(file.get(), content.data(), content.size(), 0);
  ok = ok && ::fsync(file.get()) == 0;
  ok = file.close() && ok;
  if (!ok) return false;
  if (faithful) {
    if (::rename(file.path().c_str(), target.c_str()) == 0) {
      file.keep();
      syncDirectory(directory);
      return true;
    }
    // A file mounted over its own name cannot be renamed over.
    if (errno != EBUSY || existing.get() < 0) return false;
  }
  // The copy, named on disk, holds the whole text before the old file is
  // touched; it goes only once the old file holds it too. Without room for
  // the new text the old file stays as it was, and needs no copy.
  syncDirectory(directory);
  if (!reserveRoom(existing.get(), std::max(content.size(), kHeadSize), replaced)) return false;
  if (!writeInto(existing.get(), content)) {
    file.keep();
    return false;
  }
  return true;
}
