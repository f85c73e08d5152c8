#ifndef TESSIVAR_TESTS_STRESS_STRESSSUPPORT_H
#define TESSIVAR_TESTS_STRESS_STRESSSUPPORT_H

// Helpers of the stress tests, which run the built tessivar binary many times
// over damaged or half-saved vault files: scratch directories, starting and
// reaping child processes, the console texts they compare against, and
// openssl as an encryption independent of the program's own.

#include <sys/types.h>

#include <string>
#include <vector>

// The vault of the stress tests and its password. The digest is the MD5 of
// the password in uppercase hexadecimal: the vaultPassword of the document
// and, as 32 ASCII bytes, the AES-256 key of the file.
const char kVaultUsername[] = "tester";
const char kVaultPassword[] = "correct horse";
const char kVaultDigest[] = "3CB4E732631F47E6EB961F34554B7CDE";

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at
// the end of its lifetime.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates directory `path` (its parent must exist).
void makeDirectory(const std::string& path);
// Removes `path` and, for a directory, everything below it.
void removeTree(const std::string& path);
// The names in directory `path`, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string& path);

// Whole-file helpers; readFile gives "" for a missing file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// The tessivar binary under test (set by the build).
std::string programPath();

// Starts `program` with `arguments` in working directory `directory`, its
// standard input, output and error streams on the named files (the output
// files are created or truncated). Returns the child's process id.
pid_t startProcess(const std::string& program,
                   const std::vector<std::string>& arguments,
                   const std::string& directory, const std::string& stdinPath,
                   const std::string& stdoutPath, const std::string& stderrPath);

// How a child ended: its exit status, or minus the number of the signal that
// ended it.
int waitForProcess(pid_t pid);
// Waits for any child to end: returns its process id and sets `status` as
// waitForProcess does.
pid_t waitForAnyProcess(int& status);

// A finished run of a child process.
struct RunResult {
  int status;  // as waitForProcess
  std::string out;
  std::string err;
};

// Runs `program` to its end in `directory` with `input` as its standard input;
// the streams pass through files in `scratch`, which must not be `directory`.
RunResult runProcess(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input,
                     const std::string& scratch);

// Uppercase hexadecimal of `bytes`, two digits a byte, nothing else.
std::string toHex(const std::string& bytes);
// The bytes of a text of hexadecimal digits (an even number, either case).
std::string fromHex(const std::string& hex);

// AES-256-ECB with PKCS #7 padding by the openssl command, keyed with the 32
// characters of `digest`: the vault file text (uppercase hexadecimal) of
// `document`, and the document of a vault file text. decryptWithOpenssl
// returns false when the text is not uppercase hexadecimal digits in pairs or
// openssl refuses the ciphertext.
std::string encryptWithOpenssl(const std::string& document,
                               const std::string& digest,
                               const std::string& scratch);
bool decryptWithOpenssl(const std::string& fileText, const std::string& digest,
                        const std::string& scratch, std::string& document);

// The vault document of `elements` (each a whole <Record .../> element)
// under kVaultDigest, as the program writes it.
std::string vaultDocument(const std::vector<std::string>& elements);
// One <Record .../> element.
std::string recordElement(const std::string& name, const std::string& username,
                          const std::string& password,
                          const std::string& description);

// Console texts of the program, for exact comparison of its output.
namespace console {
// The banner, with the line end before it.
std::string banner();
// The banner, the username prompt and the password prompt.
std::string login();
// The banner, the menu and the option prompt.
std::string menu();
// Message 19 for kVaultUsername, as Error.
std::string cannotOpen();
// Message 50 for kVaultUsername's file, as Info.
std::string loaded();
// Message 52 for kVaultUsername's file, as Info.
std::string saved();
// The listing of option 1 for these records (each four values, in order).
std::string display(const std::vector<std::vector<std::string>>& records);
}  // namespace console

#endif  // TESSIVAR_TESTS_STRESS_STRESSSUPPORT_H
