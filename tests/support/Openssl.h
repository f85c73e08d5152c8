#ifndef TESSIVAR_TESTS_SUPPORT_OPENSSL_H
#define TESSIVAR_TESTS_SUPPORT_OPENSSL_H

// The vault file format as the openssl command line makes and reads it: an
// implementation that shares no code with the program's own. The digest is
// the uppercase hexadecimal MD5 of the password; its 32 characters are the
// AES-256 key; the file is the uppercase hexadecimal text of the AES-256-ECB
// ciphertext (PKCS #7 padding) of the document.

#include <string>

// Uppercase hexadecimal of `bytes`, two digits a byte, nothing else.
std::string toHex(const std::string& bytes);
// The bytes of a text of hexadecimal digits (an even number, either case).
std::string fromHex(const std::string& hex);

// The uppercase hexadecimal MD5 digest of `text`, by `openssl dgst`.
std::string md5ByOpenssl(const std::string& text);

// The vault file text of `document` under `digest`, by `openssl enc`.
std::string encryptByOpenssl(const std::string& document, const std::string& digest);

// The document of vault file text `fileText` under `digest`. False when the
// text is not uppercase hexadecimal digits in pairs or openssl refuses it.
bool decryptByOpenssl(const std::string& fileText, const std::string& digest,
                      std::string& document);

#endif  // TESSIVAR_TESTS_SUPPORT_OPENSSL_H
