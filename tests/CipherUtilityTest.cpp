/*
 * Tests CipherUtility's digest, encrypt and decrypt through small helpers that call each on a
 * fresh object and return what it appended. Expected values come from the openssl command line, as
 * fixed answers and as comparisons made at run time through the helpers of Openssl.h. Other cases
 * fix the output as uppercase hex with 32 digits per 16-byte block, the stop at the first NUL
 * byte, the decoder's tolerance of case, blanks and stray characters, and the Crypto++ exceptions
 * thrown for bad ciphertext or key length.
 */
#include "cipher/CipherUtility.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/simple.h>
#include <gtest/gtest.h>

#include <cctype>

#include "Openssl.h"

namespace {

// Digest of "correct horse"; as a key it selects AES-256.
const char kKey[] = "3CB4E732631F47E6EB961F34554B7CDE";

// Each helper passes text.c_str(), so the utility sees the text only up to its first NUL byte, and
// a fresh CipherUtility per call keeps any state from carrying over between calls.
std::string digestOf(const std::string& text) {
  std::string out;
  CipherUtility().digest(text.c_str(), out);
  return out;
}

std::string encrypted(const std::string& text, const std::string& key = kKey) {
  std::string out;
  CipherUtility().encrypt(text.c_str(), out, key);
  return out;
}

std::string decrypted(const std::string& text, const std::string& key = kKey) {
  std::string out;
  CipherUtility().decrypt(text.c_str(), out, key);
  return out;
}

// Known answers recorded from the openssl command line:
//   printf 'TEXT' | openssl dgst -md5
//   printf 'TEXT' | openssl enc -aes-256-ecb -K $(printf %s KEY | xxd -p -c 64) | xxd -p -u -c 1000
TEST(CipherUtilityTest, KnownAnswers) {
  EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", digestOf(""));
  EXPECT_EQ("3CB4E732631F47E6EB961F34554B7CDE", digestOf("correct horse"));
  EXPECT_EQ("6DB7CD3C5BD61E204CFB9B4ADCF962CB", encrypted("hello vault"));
  EXPECT_EQ("9DDD2782EE69DAA093546194C020B5BA", encrypted(""));
  EXPECT_EQ("F92686A231BD5C5505A9ECE78D70F8C89DDD2782EE69DAA093546194C020B5BA",
            encrypted("0123456789abcdef"));
}

// The same comparison made at test time against the installed openssl, over
// texts of several lengths around the block size.
TEST(CipherUtilityTest, AgreesWithOpenssl) {
  // The lengths straddle the 16-byte block: 15 bytes pad to one block, while 16 and 17 both pad to
  // two, and 0 still yields one whole padding block.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4096u}) {
    std::string text;
    // The bytes run from 1 to 255 and never reach 0, so no NUL cuts the text short: i = 7 gives 1
    // + 259 % 255 = 5.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(1 + (i * 37) % 255);
    EXPECT_EQ(md5ByOpenssl(text), digestOf(text)) << "length " << length;
    EXPECT_EQ(encryptByOpenssl(text, kKey), encrypted(text)) << "length " << length;
  }
}

TEST(CipherUtilityTest, DigestIsUppercaseHex) {
  for (const char* text : {"", " ", "a", "Tr0ub4dor&3", "\xff\xfe"}) {
    std::string d = digestOf(text);
    ASSERT_EQ(32u, d.size()) << text;
    EXPECT_EQ(std::string::npos, d.find_first_not_of("0123456789ABCDEF")) << text;
  }
}

TEST(CipherUtilityTest, InputStopsAtFirstNul) {
  std::string withNul("abc\0def", 7);
  EXPECT_EQ(digestOf("abc"), digestOf(withNul));
  EXPECT_EQ(encrypted("abc"), encrypted(withNul));
  std::string text = encrypted("abc");
  // The literal is split so that the two '0' characters stay characters rather than joining the
  // escape: the three bytes are NUL, '0', '0'. The decoder stops at the NUL, so the extra digits
  // are never read.
  EXPECT_EQ("abc", decrypted(text + std::string("\0" "00", 3)));
}

TEST(CipherUtilityTest, CiphertextLengthCoversPadding) {
  struct Case {
    size_t plain;
    size_t hex;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 64}, {17, 64}, {144, 320}};
  for (const Case& c : cases) {
    std::string text = encrypted(std::string(c.plain, 'x'));
    EXPECT_EQ(c.hex, text.size()) << "plain length " << c.plain;
    EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789ABCDEF"));
  }
}

TEST(CipherUtilityTest, RoundTrip) {
  std::string all;
  // All byte values except 0, which would end the C string.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& text : {std::string(), std::string("x"), std::string(16, 'y'), all}) {
    EXPECT_EQ(text, decrypted(encrypted(text))) << "length " << text.size();
  }
  // A 16-character key selects AES-128 instead of AES-256.
  std::string aes128Key = "0123456789ABCDEF";
  EXPECT_EQ("short key", decrypted(encrypted("short key", aes128Key), aes128Key));
}

TEST(CipherUtilityTest, EqualBlocksGiveEqualCiphertext) {
  std::string text = encrypted(std::string(16, 'a') + std::string(16, 'a') + "tail");
  // Each 16-byte block is encrypted on its own, so the two equal plain blocks give equal 32-digit
  // cipher blocks.
  EXPECT_EQ(text.substr(0, 32), text.substr(32, 32));
}

TEST(CipherUtilityTest, DecoderTolerance) {
  std::string text = encrypted("tolerant decoder");
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced;
  for (size_t i = 0; i < text.size(); ++i) {
    spaced += text[i];
    // Inserts a break after i = 3, 10, 17 and so on, a blank at odd i and CR LF at even i: i = 3
    // gives " " and i = 10 gives "\r\n".
    if (i % 7 == 3) spaced += (i % 2) ? " " : "\r\n";
  }
  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"lower case", lower},
      {"blanks and line ends", "\n" + spaced + "\n"},
      {"trailing odd digit dropped", text + "A"},
      {"other characters skipped", "zz" + text + "g-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("tolerant decoder", decrypted(c.input)) << c.label;
  }
}

TEST(CipherUtilityTest, DecryptFailures) {
  const std::string blockSize =
      "StreamTransformationFilter: ciphertext length is not a multiple of block size";
  const std::string padding = "StreamTransformationFilter: invalid PKCS #7 block padding found";
  struct Case {
    const char* label;
    std::string input;
    std::string message;
  } cases[] = {
      {"empty", "", blockSize},
      {"no hex digit", "xyz \n", blockSize},
      {"15 bytes", std::string(30, '0') + "0", blockSize},
      {"24 bytes", std::string(48, '0'), blockSize},
      // Decrypts to the all-zero-padded block under this key with probability
      // 2^-128 only: the padding check refuses it.
      {"bad padding", std::string(32, '0'), padding},
  };
  for (const Case& c : cases) {
    try {
      decrypted(c.input);
      // ADD_FAILURE rather than FAIL, so that the remaining cases still run.
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const CryptoPP::InvalidCiphertext& e) {
      EXPECT_EQ(c.message, e.what()) << c.label;
    }
  }
}

TEST(CipherUtilityTest, BadKeyLengthThrowsBeforeOutput) {
  std::string out = "kept";
  // Neither 5 nor 33 bytes is an AES key length, so both calls throw before anything is written to
  // out.
  EXPECT_THROW(CipherUtility().encrypt("x", out, "short"), CryptoPP::InvalidKeyLength);
  EXPECT_THROW(CipherUtility().decrypt("00", out, std::string(33, 'k')),
               CryptoPP::InvalidKeyLength);
  EXPECT_EQ("kept", out);
}

TEST(CipherUtilityTest, OutputIsAppended) {
  CipherUtility cipher;
  std::string out = "prefix:";
  cipher.digest("", out);
  EXPECT_EQ("prefix:D41D8CD98F00B204E9800998ECF8427E", out);
  out = "prefix:";
  cipher.encrypt("hello vault", out, kKey);
  EXPECT_EQ("prefix:6DB7CD3C5BD61E204CFB9B4ADCF962CB", out);
  out = "prefix:";
  cipher.decrypt("6DB7CD3C5BD61E204CFB9B4ADCF962CB", out, kKey);
  EXPECT_EQ("prefix:hello vault", out);
}

}  // namespace
