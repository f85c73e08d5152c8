#include "vault/VaultFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

// The longest chain of symbolic links that a name is followed through, as
// the kernel's own limit.
const int kMaxLinks = 40;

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

// The directory part of `path`, "." when it has none.
std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows `path` through symbolic links to the name of the file that a write
// through it reaches, which need not exist yet. Fails on a loop, a chain
// longer than kMaxLinks, or a name that cannot be examined.
bool resolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (links == kMaxLinks) return false;
    char link[PATH_MAX];
    ssize_t size = ::readlink(target.c_str(), link, sizeof link);
    if (size <= 0 || static_cast<size_t>(size) == sizeof link) return false;
    const std::string next(link, static_cast<size_t>(size));
    target = next[0] == '/' ? next : directoryOf(target) + "/" + next;
  }
}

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

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Gives the new file `fd` the owner, group and permission bits of the file
// it replaces. The owner and group come first, since changing them clears
// the set-user-ID and set-group-ID bits.
bool takeOwnerAndMode(int fd, const struct stat& replaced) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid) &&
      ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Flushes the directory entry of a rename to disk; best effort, since some
// file systems refuse fsync on a directory.
void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

VaultFile::ReadResult VaultFile::readWhole(const std::string& path,
                                           std::string& content) {
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; a regular
  // file ignores it.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // A name too long for the file system names no file that could exist.
    return errno == ENOENT || errno == ENAMETOOLONG ? Missing : Unreadable;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Unreadable;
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
  std::string target;
  if (!resolveLinks(path, target)) return false;

  // The file must open for writing as it is, neither created nor truncated:
  // its mode, owner, attributes and mount decide whether it may change, as
  // they would for a write in place. O_NONBLOCK keeps a FIFO from blocking.
  Descriptor existing(
      ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat replaced {};
  if (existing.get() < 0) {
    if (errno != ENOENT) return false;
  } else if (::fstat(existing.get(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) {
    return false;
  }

  const std::string directory = directoryOf(target);
  // The temporary name can never be a vault file's name: vault names end in
  // ".dat" and hold no other full stop.
  std::string temporary = directory + "/.tessivar-XXXXXX";
  HeldSignals held;
  Descriptor file(::mkostemp(&temporary[0], O_CLOEXEC));
  if (file.get() < 0) return false;

  bool ok = existing.get() < 0 || takeOwnerAndMode(file.get(), replaced);
  ok = ok && writeAll(file.get(), content.data(), content.size());
  ok = ok && ::fsync(file.get()) == 0;
  ok = file.close() && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncDirectory(directory);
  return true;
}
