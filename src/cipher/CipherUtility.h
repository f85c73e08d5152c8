#ifndef TESSIVAR_CIPHER_CIPHERUTILITY_H
#define TESSIVAR_CIPHER_CIPHERUTILITY_H

#include <string>

// The only code that calls Crypto++. Stateless: each call builds its own
// filter chain and releases it before returning. Inputs are zero-terminated:
// only the bytes before the first NUL are processed. Results are appended to
// `output`. Failures leave as CryptoPP::Exception (or a derived type) with
// the library's text; `output` may then hold part of a result.
class CipherUtility {
 public:
  CipherUtility() {}
  ~CipherUtility() {}

  // Appends the MD5 digest of `input` as 32 uppercase hexadecimal characters.
  void digest(const char* input, std::string& output);

  // Appends the AES-ECB (PKCS #7 padded) ciphertext of `input` as uppercase
  // hexadecimal, no separators. The key length (16, 24 or 32) picks the AES
  // variant; any other length throws CryptoPP::InvalidKeyLength.
  void encrypt(const char* input, std::string& output, std::string key);

  // Reverses encrypt. Non-hexadecimal bytes are skipped and a lone trailing
  // digit is dropped; a ciphertext that is not a whole, nonzero number of
  // blocks, or whose padding is wrong, throws CryptoPP::InvalidCiphertext.
  void decrypt(const char* input, std::string& output, std::string key);
};

#endif  // TESSIVAR_CIPHER_CIPHERUTILITY_H
