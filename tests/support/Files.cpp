/*
 * Filesystem helpers for tests, built directly on POSIX calls. TempDir makes a unique directory
 * with mkdtemp. On destruction it walks the directory twice with nftw: first to give the owner
 * access to every directory, then depth-first to remove every entry. WorkingDirectory saves the
 * current directory and restores it on destruction. The other functions read, write, list or
 * examine a single path.
 */
#include "Files.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Opens every directory on the way down, so that one a test made
// inaccessible can still be emptied.
int openUp(const char* path, const struct stat* st, int type, struct FTW*) {
  // Adds owner read, write and search to the existing bits, so mode 0000 becomes 0700. The 07777
  // mask keeps the setuid, setgid and sticky bits. FTW_DNR is a directory the walk could not read.
  if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | 0700);
  return 0;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // std::remove deletes files and empty directories. The depth-first walk delivers a directory's
  // contents before the directory itself, so it is already empty when reached. Returning 0 keeps
  // walking after any failure.
  std::remove(path);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessivar-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer.
  if (::mkdtemp(&pattern[0]) == nullptr) throw systemError("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  ::nftw(path_.c_str(), openUp, 16, FTW_PHYS);
  ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

WorkingDirectory::WorkingDirectory(const std::string& path) {
  char buffer[4096];
  // A working directory path longer than 4096 bytes makes getcwd fail, and the constructor throws.
  if (::getcwd(buffer, sizeof buffer) == nullptr) throw systemError("getcwd");
  saved_ = buffer;
  if (::chdir(path.c_str()) != 0) throw systemError("chdir " + path);
}

WorkingDirectory::~WorkingDirectory() {
  // A destructor must not throw, so a failed restore is only reported on standard error.
  if (::chdir(saved_.c_str()) != 0) std::perror("chdir");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open or write leaves the stream failed, so flush reports both.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw systemError("mkdir " + path);
}

std::string lastComponent(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw systemError("opendir " + path);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir returns entries in no set order; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

int fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "(no file: " + std::string(std::strerror(errno)) + ")";
  char text[160];
  std::snprintf(text, sizeof text, "owner %u, group %u, mode %o, inode %llu, %u links",
                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                static_cast<unsigned>(st.st_mode & 07777),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned>(st.st_nlink));
  return text;
}
