#include "vault/VaultPath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

// The longest chain of symbolic links that a name is followed through, as
// the kernel's own limit.
const int kMaxLinks = 40;

// Whether `entry`, a name in `folder`, may be trusted where those of
// `writers` (S_IWOTH, S_IWGRP) may write a sticky folder: only an entry of
// this user or of the folder's owner.
bool trustedIn(const std::string& folder, const struct stat& entry, mode_t writers) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  if ((st.st_mode & S_ISVTX) == 0 || (st.st_mode & writers) == 0) return true;
  return entry.st_uid == ::geteuid() || entry.st_uid == st.st_uid;
}

// Pushes the components of `path` on `pending`, the first one last, so that
// it is taken next. Repeated slashes name nothing new. "." stays, and a
// trailing slash stays as an empty name: each asks that what comes before it
// be a folder.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
  if (!path.empty() && path.back() == '/') pending.push_back("");
  std::string::size_type end = path.size();
  while (end > 0) {
    const std::string::size_type slash = path.rfind('/', end - 1);
    const std::string::size_type begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(begin, end - begin);
    if (!name.empty()) pending.push_back(name);
    end = slash == std::string::npos ? 0 : slash;
  }
}

// `walked` (a folder's name, "" for the working directory) joined with `name`.
std::string join(const std::string& walked, const std::string& name) {
  if (walked.empty()) return name;
  return walked == "/" ? "/" + name : walked + "/" + name;
}

// The parent of `walked`, a name with no link in it: its last component
// taken off, as "..", followed from a real folder, reaches the same.
std::string parentOf(const std::string& walked) {
  if (walked.empty()) return "..";
  if (walked == "/") return walked;
  const std::string::size_type slash = walked.rfind('/');
  const std::string last = slash == std::string::npos ? walked : walked.substr(slash + 1);
  if (last == "..") return walked + "/..";
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : walked.substr(0, slash);
}

}  // namespace

int VaultPath::resolve(const std::string& path, std::string& target) {
  std::vector<std::string> pending;  // components still to walk, the next last
  pushComponents(path, pending);
  std::string walked = !path.empty() && path[0] == '/' ? "/" : "";
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    // What came before a trailing slash or "." was a folder: checked when it
    // was taken, with this name still pending.
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      walked = parentOf(walked);
      continue;
    }
    const std::string next = join(walked, name);
    const std::string folder = walked.empty() ? "." : walked;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      if (pending.empty()) {
        target = next;  // a file still to be made
        return 0;
      }
      // Followed by nothing but trailing slashes, the missing name could only
      // be made as a folder: the kernel's creating open says EISDIR.
      const bool slashesOnly = std::all_of(pending.begin(), pending.end(),
                                           [](const std::string& rest) { return rest.empty(); });
      return slashesOnly ? EISDIR : ENOENT;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      if (!trustedIn(folder, st, S_IWOTH)) return EACCES;
      char text[PATH_MAX];
      const ssize_t size = ::readlink(next.c_str(), text, sizeof text);
      if (size < 0) return errno;
      if (size == 0 || static_cast<size_t>(size) == sizeof text) return ENAMETOOLONG;
      if (text[0] == '/') walked = "/";
      pushComponents(std::string(text, static_cast<size_t>(size)), pending);
      continue;
    }
    if (!pending.empty()) {
      // Passed through: it must be a folder, and one that the link rule
      // would trust. Another user's folder in a shared sticky folder holds
      // names of their choosing, their links among them.
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      if (!trustedIn(folder, st, S_IWOTH)) return EACCES;
    }
    walked = next;
  }
  target = walked.empty() ? "." : walked;
  return 0;
}

bool VaultPath::trusts(const std::string& folder, const struct stat& file) {
  return trustedIn(folder, file, S_IWOTH | S_IWGRP);
}

std::string VaultPath::folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
