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

  // Replaces the content of `path` with `content`, all or nothing, as a
  // write through the name would: a symbolic link (or chain of them) stays,
  // and the file that it finally names is the one replaced, or created when
  // it does not exist. That file must open for writing and be a regular
  // file. In a sticky folder that others may write (like /tmp), a link or a
  // folder anywhere on the way, or an existing file, counts only if it
  // belongs to this user or to the folder's owner (see VaultPath). The text
  // goes to a new temporary file in the same directory, which is synced and
  // then renamed over it; catchable signals are held meanwhile, so that none
  // leaves the temporary file behind. A replaced file keeps its permission
  // bits, owner, group, ACL and extended attributes; a new one is readable
  // and writable by its owner only. Another hard link to the old file keeps
  // the old content. Returns false after any failure (memory running out
  // included), with the file as it was and no temporary file left.
  static bool replace(const std::string& path, const std::string& content);

 private:
  // replace, but for memory running out, which it leaves to replace.
  static bool replaceWhole(const std::string& path, const std::string& content);
};

#endif  // TESSIVAR_VAULT_VAULTFILE_H
