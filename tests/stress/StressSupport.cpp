/*
 * Implements the stress-test helpers: scratch directories removed with nftw, fork and exec of a
 * child whose three standard streams go to files, waits that turn death by a signal into a
 * negative status, hexadecimal conversion, and a second AES path through the openssl command.
 * runProcess chains writeFile, startProcess, waitForProcess and readFile. runProcess and the
 * openssl helpers reuse fixed file names inside `scratch`, so two such calls on one scratch
 * directory must not overlap. The console functions build the exact texts the program prints, for
 * byte-for-byte comparison.
 */
#include "StressSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Reads errno when it is called, so it must be built straight after the failing system call,
// before anything else can change errno.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// removeTree passes FTW_DEPTH, so nftw visits children before their directory and std::remove
// meets each directory only once it is empty; a nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

}  // namespace

// mkdtemp replaces the six trailing X's in place, which is why the pattern is a writable
// std::string; an empty TMPDIR is treated like an unset one and falls back to /tmp.
ScratchDir::ScratchDir(const std::string& label) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/tessivar-" + label + "-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw systemError("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() { removeTree(path_); }

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw systemError("mkdir " + path);
}

// FTW_PHYS keeps nftw from following symbolic links, so a link is removed itself and its target is
// left alone; 16 caps the descriptors nftw holds open. The result is discarded, so a missing path
// or a failed removal is not reported, and the destructor never throws.
void removeTree(const std::string& path) {
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Sorting makes the result independent of readdir's order, so callers see names in byte order; a
// directory that cannot be opened throws.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw systemError("opendir " + path);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// For a missing file the stream is not open and inserting its rdbuf writes nothing, so the result
// is "" and no exception is thrown.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Flushing before the check makes a write error show up here rather than pass silently in the
// destructor; trunc replaces any earlier content.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string programPath() { return TESSIVAR_BINARY; }

pid_t startProcess(const std::string& program,
                   const std::vector<std::string>& arguments,
                   const std::string& directory, const std::string& stdinPath,
                   const std::string& stdoutPath, const std::string& stderrPath) {
  // argv points into `program` and `arguments`; the forked child has its own copy of this memory,
  // so the pointers stay valid up to execv, and the trailing null ends the list as execv requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    // In the child only async-signal-safe calls until exec.
    int in = ::open(stdinPath.c_str(), O_RDONLY);
    // O_TRUNC empties an existing file so output from an earlier run cannot remain; mode 0600
    // applies only when the file is created.
    int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 127 marks any failure to open, redirect, change directory or exec, so the parent
    // sees it as an ordinary exit status of 127.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

namespace {

// A child killed by signal 9 gives -9 and one that calls exit(3) gives 3; the two ranges cannot
// collide because exit statuses are 0 to 255.
int statusOf(int raw) {
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return WEXITSTATUS(raw);
}

}  // namespace

int waitForProcess(pid_t pid) {
  int raw = 0;
  // A signal that interrupts the wait (EINTR) just retries it; any other error throws.
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  return statusOf(raw);
}

pid_t waitForAnyProcess(int& status) {
  int raw = 0;
  pid_t pid;
  // Pid -1 waits for whichever child ends first, so a test can reap several started children in
  // the order they finish.
  while ((pid = ::waitpid(-1, &raw, 0)) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  status = statusOf(raw);
  return pid;
}

RunResult runProcess(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input,
                     const std::string& scratch) {
  const std::string in = scratch + "/stdin", out = scratch + "/stdout",
                    err = scratch + "/stderr";
  writeFile(in, input);
  RunResult result;
  // Both output files are read only after the child has been reaped, so they hold everything it
  // wrote.
  result.status = waitForProcess(startProcess(program, arguments, directory, in, out, err));
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // Each byte gives its high nibble, then its low one: byte 0x3C gives digits[3] and digits[12],
    // the text "3C".
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

std::string fromHex(const std::string& hex) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error(std::string("not a hexadecimal digit: ") + c);
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // The condition i + 1 < size ignores a trailing odd digit: "4a" and "4a5" both give the single
  // byte 74.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

namespace {

// Runs `openssl enc` over file `in` into file `out`; true when it succeeds.
bool runOpenssl(bool decrypt, const std::string& digest, const std::string& in,
                const std::string& out, const std::string& scratch) {
  // -K takes the key as hexadecimal, so passing toHex of the digest makes its 32 ASCII characters
  // the 32 key bytes; -nosalt writes and expects no salt header.
  std::vector<std::string> arguments{"enc"};
  if (decrypt) arguments.push_back("-d");
  for (const char* argument : {"-aes-256-ecb", "-nosalt", "-K"}) arguments.push_back(argument);
  arguments.push_back(toHex(digest));
  arguments.insert(arguments.end(), {"-in", in, "-out", out});
  // The child reads an empty file as standard input, so openssl cannot block waiting on a
  // terminal.
  const std::string empty = scratch + "/openssl-stdin";
  writeFile(empty, "");
  pid_t pid = startProcess(OPENSSL_PROGRAM, arguments, scratch, empty,
                           scratch + "/openssl-stdout", scratch + "/openssl-stderr");
  return waitForProcess(pid) == 0;
}

}  // namespace

std::string encryptWithOpenssl(const std::string& document,
                               const std::string& digest,
                               const std::string& scratch) {
  const std::string plain = scratch + "/openssl-plain", cipher = scratch + "/openssl-cipher";
  writeFile(plain, document);
  if (!runOpenssl(false, digest, plain, cipher, scratch)) {
    throw std::runtime_error("openssl could not encrypt");
  }
  // Returns the ciphertext as uppercase hexadecimal, the same form decryptWithOpenssl accepts.
  return toHex(readFile(cipher));
}

bool decryptWithOpenssl(const std::string& fileText, const std::string& digest,
                        const std::string& scratch, std::string& document) {
  // The program writes uppercase digits only, in pairs.
  if (fileText.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
      fileText.size() % 2 != 0) {
    return false;
  }
  const std::string cipher = scratch + "/openssl-cipher", plain = scratch + "/openssl-plain";
  writeFile(cipher, fromHex(fileText));
  // A nonzero openssl exit, such as a failed padding check, gives false and leaves `document`
  // untouched.
  if (!runOpenssl(true, digest, cipher, plain, scratch)) return false;
  document = readFile(plain);
  return true;
}

std::string vaultDocument(const std::vector<std::string>& elements) {
  std::string document = std::string("<Tessivar vaultPassword=\"") + kVaultDigest + "\">";
  for (const std::string& element : elements) document += element;
  return document + "</Tessivar>";
}

std::string recordElement(const std::string& name, const std::string& username,
                          const std::string& password,
                          const std::string& description) {
  // Values are pasted in unescaped, so a caller must escape quotes or ampersands itself when the
  // element should stay well-formed.
  return "<Record name=\"" + name + "\" username=\"" + username + "\" password=\"" +
         password + "\" description=\"" + description + "\"/>";
}

namespace console {

std::string banner() {
  return "\n"
         "+-----------------------------------------------+\n"
         "|                 Tessivar 1.0                  |\n"
         "|                                               |\n"
         "|  AES 256-Bit Encryption using Crypto++ 5.5.2  |\n"
         "+-----------------------------------------------+\n";
}

std::string login() {
  return banner() + "\n>> Specify vault username and press Enter: " +
         "\n>> Specify vault password and press Enter: ";
}

std::string menu() {
  return banner() +
         "\n"
         "(1) Display Password Records\n"
         "(2) Create a Password Record\n"
         "(3) Edit a Password Record\n"
         "(4) Delete a Password Record\n"
         "(5) Change the Vault Password\n"
         "(6) Save Records and Quit\n"
         "\n>> Specify an option number and press Enter: ";
}

std::string cannotOpen() {
  return std::string("\n[Error] Unable to open tessivar for username \"") + kVaultUsername +
         "\" with the provided password.\n";
}

std::string loaded() {
  return std::string("\n[Info] Existing tessivar file \"") + kVaultUsername +
         ".dat\" was loaded successfully.\n";
}

std::string saved() {
  return std::string("\n[Info] Tessivar file \"") + kVaultUsername +
         ".dat\" was saved successfully.\n";
}

// Each record needs at least four values, since at() throws on a shorter one; with no records only
// the header and the "No records exist" notice are produced.
std::string display(const std::vector<std::vector<std::string>>& records) {
  std::string text = "\n[Info] Selected \"Display Password Records\":\n";
  for (const std::vector<std::string>& record : records) {
    text += "\n(+) Name: " + record.at(0) + "\n    (-) Username: " + record.at(1) +
            "\n    (-) Password: " + record.at(2) +
            "\n    (-) Description: " + record.at(3) + "\n";
  }
  if (records.empty()) text += "\n[Info] No records exist.\n";
  return text;
}

}  // namespace console
