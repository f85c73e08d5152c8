/*
 * Drives the openssl command line to make and check vault files independently of the program's
 * code. Each operation writes its input into a fresh TempDir, runs openssl through startProcess
 * with files for its standard streams, and reads the output back. The key is passed as the hex
 * text of the digest, and results are exchanged as uppercase hex through toHex and fromHex.
 */
#include "Openssl.h"

#include <stdexcept>
#include <vector>

#include "Files.h"
#include "Processes.h"

namespace {

// Runs openssl with `arguments`, its standard input the file `in`, its
// standard output into `out`; true when it succeeds.
bool runOpenssl(const std::vector<std::string>& arguments, const TempDir& scratch,
                const std::string& in, const std::string& out) {
  return waitForProcess(startProcess("openssl", arguments, scratch.path(), in, out,
                                     scratch.file("stderr"))) == 0;
}

std::vector<std::string> encArguments(bool decrypt, const std::string& digest) {
  std::vector<std::string> arguments{"enc"};
  if (decrypt) arguments.push_back("-d");
  // With -nosalt and -K, openssl uses the given key bytes directly instead of deriving a key from
  // a password. The 32-character digest becomes 64 hex digits, which is 32 key bytes for AES-256.
  arguments.insert(arguments.end(), {"-aes-256-ecb", "-nosalt", "-K", toHex(digest)});
  return arguments;
}

}  // namespace

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High nibble first: byte 0xA5 gives "A5".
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
  // The condition i + 1 < size stops before a lone last digit, so "ABC" gives the one byte 0xAB.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

std::string md5ByOpenssl(const std::string& text) {
  TempDir scratch;
  writeFile(scratch.file("in"), text);
  if (!runOpenssl({"dgst", "-md5", "-binary"}, scratch, scratch.file("in"),
                  scratch.file("out"))) {
    throw std::runtime_error("openssl could not digest");
  }
  return toHex(readFile(scratch.file("out")));
}

std::string encryptByOpenssl(const std::string& document, const std::string& digest) {
  TempDir scratch;
  writeFile(scratch.file("in"), document);
  if (!runOpenssl(encArguments(false, digest), scratch, scratch.file("in"),
                  scratch.file("out"))) {
    throw std::runtime_error("openssl could not encrypt");
  }
  return toHex(readFile(scratch.file("out")));
}

bool decryptByOpenssl(const std::string& fileText, const std::string& digest,
                      std::string& document) {
  // The program writes uppercase digits only, in pairs.
  if (fileText.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
      fileText.size() % 2 != 0) {
    return false;
  }
  TempDir scratch;
  // The check above guarantees even-length uppercase digits, so fromHex cannot throw here.
  writeFile(scratch.file("in"), fromHex(fileText));
  if (!runOpenssl(encArguments(true, digest), scratch, scratch.file("in"), scratch.file("out"))) {
    // A wrong key or bad padding makes openssl enc exit nonzero, which comes back as false rather
    // than an exception.
    return false;
  }
  document = readFile(scratch.file("out"));
  return true;
}
