#ifndef TESSIVAR_VAULT_VAULTFILE_H
#define TESSIVAR_VAULT_VAULTFILE_H

#include <string>

// The vault's whole-file access: the only code that reads or writes a vault
// file, kept apart so that tests can make it fail for real.
class VaultFile {
 public:
  enum ReadResult {
    Missing,     // no file of that name, or a name too long to exist
    Read,        // `content` holds every byte of the file
    Unreadable,  // the file exists but could not be read whole, or is untrusted
  };

  // Reads the regular file `path` whole into `content` (replacing it). A
  // file too large to hold in memory is Unreadable, and so is one that
  // replace would not trust, or a name that leads to it only through a link
  // or a folder that replace would not pass: the refusal comes before the
  // user's changes, not at the save.
  static ReadResult readWhole(const std::string& path, std::string& content);

  // Replaces the content of `path` with `content` as a write through the
  // name would: a symbolic link (or chain of them) stays, and the file that
  // it finally names is the one replaced, or created when it does not exist.
  // That file must open for writing and be a regular file. In a sticky
  // folder that others may write (like /tmp), a link or a folder anywhere on
  // the way, or an existing file, counts only if it belongs to this user or
  // to the folder's owner (see VaultPath).
  // The text goes first to a new temporary file in the same directory, which
  // is synced. As a rule that file is then renamed over the old one, all or
  // nothing: it keeps the old file's permission bits, owner, group, ACL and
  // extended attributes (a new file is readable and writable by its owner
  // only), and another hard link to the old file keeps the old content.
  // Where the new file cannot be given the old one's owner, group or an
  // attribute (EPERM: this user may not set them), or the old file is a
  // mount point that no rename replaces (EBUSY), the temporary file is only
  // a copy: the text is then written into the old file itself from its
  // start, the file cut to its length and synced, and only then the copy
  // removed. The file keeps all it has: owner, group, mode, ACL, attributes,
  // hard links, mount.
  // Catchable signals are held throughout, so that none leaves the
  // temporary file behind. Returns false after any failure (memory running
  // out included), with the file as it was and no temporary file left, but
  // for a failed write into the old file itself: that file may then hold
  // part of the new text, and the copy, which stays, holds all of it.
  static bool replace(const std::string& path, const std::string& content);

 private:
  // replace, but for memory running out, which it leaves to replace.
  static bool replaceWhole(const std::string& path, const std::string& content);
};

#endif  // TESSIVAR_VAULT_VAULTFILE_H
