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
  // user's changes, not at the save. The read waits for a replace of the
  // same file by another process to end (see replace); one that still runs
  // after that wait makes the file Unreadable.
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
  // a copy, which takes as much as its owner may give it of the old file's
  // group, ACL and permission bits, so that the old file's readers may read
  // it. The text is then written into the old file itself, once room for it
  // is reserved there: its first 32 characters become line ends and are
  // synced, the rest goes in, the file is cut to its length and synced, and
  // only then do the first 32 characters follow, synced, and the copy go.
  // So the file holds the old text, the new one, or one that does not load,
  // never a mix of the two. It keeps all it has: owner, group, mode, ACL,
  // attributes, hard links, mount.
  // An existing file stays locked (flock, exclusive) from its open until it
  // is replaced or written into and synced; a read (shared) or replace of
  // it by another process waits for that, FileLock::kWait at most, and
  // another file put in its place meanwhile is taken up instead. A replace
  // that still waits after that fails.
  // Catchable signals are held from the temporary file's creation on, so
  // that none leaves that file behind. Returns false after any failure
  // (memory running out included), with the file as it was and no
  // temporary file left, but for a failed write into the old file itself:
  // that file may then not load, and the copy, which stays, holds the whole
  // new text.
  static bool replace(const std::string& path, const std::string& content);

 private:
  // replace, but for memory running out, which it leaves to replace.
  static bool replaceWhole(const std::string& path, const std::string& content);
};

#endif  // TESSIVAR_VAULT_VAULTFILE_H
