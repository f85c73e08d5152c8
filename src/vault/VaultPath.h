#ifndef TESSIVAR_VAULT_VAULTPATH_H
#define TESSIVAR_VAULT_VAULTPATH_H

#include <sys/stat.h>

#include <string>

// Where a vault file's name leads, and which entries of shared folders may
// be trusted on the way. In a sticky folder that other users may write (like
// /tmp), the kernel follows a symbolic link, and opens an existing file for
// writing, only if it belongs to the user or to the folder's owner; it does
// so only where the machine enables it (fs.protected_symlinks,
// fs.protected_regular), and never for a file replaced by rename. These
// rules apply here always, to the read and to the save alike, and the link
// rule to folders as well: the kernel passes through any folder there, but
// one that another user made holds names of their choosing.
class VaultPath {
 public:
  // Follows `path` one component at a time, through every symbolic link met
  // in any part of it (at most 40, as the kernel), to `target`: a name of the
  // same file with no link in it, whose last component need not exist. A
  // name followed by a slash, "." or "..", in `path` or in a link's text,
  // must be a folder, as for the kernel. Returns 0, or the errno of the
  // failure: ENOENT for a missing folder on the way, ENOTDIR for a file
  // taken as a folder, EISDIR for a missing last component with a trailing
  // slash (no file can be made there: the kernel's creating open says the
  // same), ELOOP for too many links, EACCES for a link or a folder on the way
  // that another user put in a sticky folder that everyone may write, or
  // that of a component that cannot be examined.
  static int resolve(const std::string& path, std::string& target);

  // Whether `file`, the state of an existing file in `folder`, may be read
  // or replaced as the user's vault: in a sticky folder that its group or
  // everyone may write, only a file of this user (effective user id) or of
  // the folder's owner.
  static bool trusts(const std::string& folder, const struct stat& file);

  // The folder part of `path`, "." when it has none.
  static std::string folderOf(const std::string& path);
};

#endif  // TESSIVAR_VAULT_VAULTPATH_H
