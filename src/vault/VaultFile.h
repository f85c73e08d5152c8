#ifndef TESSIVAR_VAULT_VAULTFILE_H
#define TESSIVAR_VAULT_VAULTFILE_H

#include <string>

// The vault's whole-file access: the only code that reads or writes a vault
// file, kept apart so that tests can make it fail for real.
class VaultFile {
 public:
  enum ReadResult {
    Missing,     // no file of that name
    Read,        // `content` holds every byte of the file
    Unreadable,  // the file exists but could not be read whole
  };

  // Reads the regular file `path` whole into `content` (replacing it).
  static ReadResult readWhole(const std::string& path, std::string& content);

  // Replaces the content of `path` with `content`, all or nothing: the text
  // goes to a new temporary file in the same directory, which is synced and
  // then renamed over `path`. A replaced file keeps its permission bits; a
  // new one is readable and writable by its owner only. Returns false after
  // any failure, with `path` as it was and no temporary file left.
  static bool replace(const std::string& path, const std::string& content);
};

#endif  // TESSIVAR_VAULT_VAULTFILE_H
