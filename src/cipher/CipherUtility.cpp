/*
 * Implements each method as a one-shot Crypto++ chain: a string source pumps the input up to its
 * first NUL through hashing or AES-ECB and hex coding into a string sink that appends to output.
 */
#include "cipher/CipherUtility.h"

// MD5 lives in Crypto++'s Weak namespace, which this define makes available.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

namespace {

const bool kUpperCase = true;
const int kNoGrouping = 0;
const bool kPumpAll = true;

// Byte view of a key string, as Crypto++ wants it.
const CryptoPP::byte* keyBytes(const std::string& key) {
  return reinterpret_cast<const CryptoPP::byte*>(key.data());
}

}  // namespace

void CipherUtility::digest(const char* input, std::string& output) {
  CryptoPP::Weak1::MD5 md5;
  // HashFilter passes on only the digest (false) at full length (-1), so the 16 MD5 bytes become
  // 32 hex characters.
  CryptoPP::StringSource source(
      input, kPumpAll,
      new CryptoPP::HashFilter(
          md5,
          new CryptoPP::HexEncoder(new CryptoPP::StringSink(output), kUpperCase,
                                   kNoGrouping),
          false, -1));
}

void CipherUtility::encrypt(const char* input, std::string& output,
                            std::string key) {
  // A 32-character digest key selects AES-256.
  CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(keyBytes(key), key.size());
  CryptoPP::StringSource source(
      input, kPumpAll,
      new CryptoPP::StreamTransformationFilter(
          aes, new CryptoPP::HexEncoder(new CryptoPP::StringSink(output),
                                        kUpperCase, kNoGrouping)));
}

void CipherUtility::decrypt(const char* input, std::string& output,
                            std::string key) {
  CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(keyBytes(key), key.size());
  // Hex decoding comes before decryption, and the padding is checked when the source pumps the
  // message end.
  CryptoPP::StringSource source(
      input, kPumpAll,
      new CryptoPP::HexDecoder(new CryptoPP::StreamTransformationFilter(
          aes, new CryptoPP::StringSink(output))));
}
