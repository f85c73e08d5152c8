#include "vault/VaultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Closes a descriptor when it goes out of scope, unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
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

// The directory part of `path`, "." when it has none.
std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
  if (file.get() < 0) return errno == ENOENT ? Missing : Unreadable;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Unreadable;

  content.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < content.size()) {
    ssize_t got = ::read(file.get(), &content[done], content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Unreadable;  // an error, or a file cut short
    done += static_cast<size_t>(got);
  }
  char extra;
  if (::read(file.get(), &extra, 1) != 0) return Unreadable;  // it grew
  return Read;
}

bool VaultFile::replace(const std::string& path, const std::string& content) {
  const std::string directory = directoryOf(path);
  // The temporary name can never be a vault file's name: vault names end in
  // ".dat" and hold no other full stop.
  std::string temporary = directory + "/.tessivar-XXXXXX";
  Descriptor file(::mkostemp(&temporary[0], O_CLOEXEC));
  if (file.get() < 0) return false;

  struct stat existing;
  bool ok = true;
  if (::stat(path.c_str(), &existing) == 0) {
    ok = ::fchmod(file.get(), existing.st_mode & 07777) == 0;
  }
  ok = ok && writeAll(file.get(), content.data(), content.size());
  ok = ok && ::fsync(file.get()) == 0;
  ok = file.close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncDirectory(directory);
  return true;
}
