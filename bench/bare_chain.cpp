// The cipher chain of a vault file and nothing else: the floor that loading
// and saving a vault can reach with this file format.
//
//   bare_chain decrypt KEY IN [OUT]   hexadecimal file IN -> plaintext
//   bare_chain encrypt KEY IN OUT     plaintext file IN -> hexadecimal OUT
//
// KEY is the 32-character password digest, used as the AES-256 key. The
// chains are built exactly as tessivar builds them: a string source over the
// zero-terminated text, then hexadecimal decoding and AES-ECB decryption (or
// AES-ECB encryption and uppercase hexadecimal encoding without grouping),
// into a string sink on a fresh string. Decryption writes its plaintext to
// OUT only when one is named (to check it; timed runs name none). Encryption
// writes its text with plain write(2) calls, no sync. Exit status 0 on
// success, 1 on a refused ciphertext, 2 on a usage or file error.

#include <cryptopp/aes.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool readWhole(const char* path, std::string& content) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  content.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < content.size()) {
    ssize_t got = ::read(fd, &content[done], content.size() - done);
    if (got <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return true;
}

bool writeWhole(const char* path, const std::string& content) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t put = ::write(fd, content.data() + done, content.size() - done);
    if (put <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return ::close(fd) == 0;
}

const CryptoPP::byte* keyBytes(const std::string& key) {
  return reinterpret_cast<const CryptoPP::byte*>(key.data());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s decrypt|encrypt KEY IN [OUT]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string key = argv[2];
  std::string input;
  if (!readWhole(argv[3], input)) {
    std::perror(argv[3]);
    return 2;
  }

  std::string output;
  try {
    if (mode == "decrypt") {
      CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(keyBytes(key), key.size());
      CryptoPP::StringSource source(
          input.c_str(), true,
          new CryptoPP::HexDecoder(new CryptoPP::StreamTransformationFilter(
              aes, new CryptoPP::StringSink(output))));
    } else if (mode == "encrypt" && argc == 5) {
      CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(keyBytes(key), key.size());
      CryptoPP::StringSource source(
          input.c_str(), true,
          new CryptoPP::StreamTransformationFilter(
              aes, new CryptoPP::HexEncoder(new CryptoPP::StringSink(output),
                                            true, 0)));
    } else {
      std::fprintf(stderr, "usage: %s decrypt|encrypt KEY IN [OUT]\n", argv[0]);
      return 2;
    }
  } catch (const CryptoPP::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  if (argc == 5 && !writeWhole(argv[4], output)) {
    std::perror(argv[4]);
    return 2;
  }
  return 0;
}
