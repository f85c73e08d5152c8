#include "vault/VaultDocument.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view kHeaderKey = "<Tessivar vaultPassword=\"";
constexpr std::string_view kHeaderEnd = "\">";
constexpr std::string_view kDigestKey = "vaultPassword=\"";
constexpr std::string_view kRecordStart = "<Record name=\"";
constexpr std::string_view kUsernameKey = "\" username=\"";
constexpr std::string_view kPasswordKey = "\" password=\"";
constexpr std::string_view kDescriptionKey = "\" description=\"";
constexpr std::string_view kRecordEnd = "\"/>";
constexpr std::string_view kRootEnd = "</Tessivar>";

constexpr std::string_view kElementStart = "<Record";
constexpr std::string_view kElementEnd = "/>";

// The value of attribute `key` in `element`, searched from `from`: the text
// after the key up to the next double quotation mark. On success `from`
// becomes the position of that quotation mark.
bool takeValue(std::string_view element, std::string_view key,
               std::string_view::size_type& from, std::string_view& value) {
  std::string_view::size_type at = element.find(key, from);
  if (at == std::string_view::npos) return false;
  std::string_view::size_type begin = at + key.size();
  std::string_view::size_type quote = element.find('"', begin);
  if (quote == std::string_view::npos) return false;
  value = element.substr(begin, quote - begin);
  from = quote;
  return true;
}

// Takes the four values of one element, in their order. The values stay
// views into the document until the record is built, so each field is
// allocated once, at its final size.
bool parseElement(std::string_view element, std::vector<PasswordRecord>& out) {
  std::string_view name, username, password, description;
  std::string_view::size_type from = 0;
  if (!takeValue(element, "name=\"", from, name) ||
      !takeValue(element, "username=\"", from, username) ||
      !takeValue(element, "password=\"", from, password) ||
      !takeValue(element, "description=\"", from, description)) {
    return false;
  }
  out.emplace_back(std::string(name), std::string(username),
                   std::string(password), std::string(description));
  return true;
}

// Appends the records of every element of `document`, in document order.
// Each element runs from "<Record" through the first "/>" after the end of
// the previous element; it must hold that "/>" after its own start and no
// second "<Record". Returns false at the first element that breaks this or
// lacks one of its four values, having appended the records before it.
bool appendElements(std::string_view document, std::vector<PasswordRecord>& out) {
  const auto npos = std::string_view::npos;
  auto start = document.find(kElementStart);
  auto end = document.find(kElementEnd);
  while (start != npos) {
    if (end == npos || end < start) return false;
    const auto next = document.find(kElementStart, start + 1);
    if (next != npos && next < end) return false;
    if (!parseElement(document.substr(start, end - start + 2), out)) return false;
    start = next;
    end = document.find(kElementEnd, end + 2);
  }
  // A "/>" after the last element ends no element: a record whose "<Record"
  // was damaged would otherwise be dropped without a word.
  return end == npos;
}

// The length of the document that build makes: its pieces in the same order.
size_t documentLength(const std::string& passwordDigest,
                      const std::vector<PasswordRecord>& records) {
  size_t length = kHeaderKey.size() + passwordDigest.size() + kHeaderEnd.size() +
                  kRootEnd.size();
  for (const PasswordRecord& record : records) {
    length += kRecordStart.size() + record.getName().size() + kUsernameKey.size() +
              record.getUsername().size() + kPasswordKey.size() +
              record.getPassword().size() + kDescriptionKey.size() +
              record.getDescription().size() + kRecordEnd.size();
  }
  return length;
}

}  // namespace

std::string VaultDocument::build(const std::string& passwordDigest,
                                 const std::vector<PasswordRecord>& records) {
  // Sized up front: grown by doubling, the document would leave its earlier
  // buffers in the heap, up to its own size again, and the save's peak (the
  // records, the document and the text at once) would carry them.
  std::string document;
  document.reserve(documentLength(passwordDigest, records));
  document.append(kHeaderKey).append(passwordDigest).append(kHeaderEnd);
  for (size_t i = 0; i < records.size(); ++i) {
    const PasswordRecord& record = records.at(i);
    document.append(kRecordStart).append(record.getName());
    document.append(kUsernameKey).append(record.getUsername());
    document.append(kPasswordKey).append(record.getPassword());
    document.append(kDescriptionKey).append(record.getDescription());
    document.append(kRecordEnd);
  }
  document.append(kRootEnd);
  return document;
}

bool VaultDocument::parse(const std::string& documentText,
                          const std::string& passwordDigest,
                          std::vector<PasswordRecord>& records) {
  const std::string_view document(documentText);
  const auto npos = std::string_view::npos;
  if (document.find('\0') != npos) return false;

  // The header runs from the header key through the first ">" of the
  // document, which must close it.
  const auto headerAt = document.find(kHeaderKey);
  const auto headerEnd = document.find('>');
  if (headerAt == npos || headerEnd == npos || headerEnd < headerAt) return false;
  std::string_view header = document.substr(headerAt, headerEnd - headerAt + 1);
  const auto digestAt = header.find(kDigestKey) + kDigestKey.size();
  const auto digestEnd = header.find('"', digestAt);
  if (header.substr(digestAt, digestEnd == npos ? npos : digestEnd - digestAt) !=
      passwordDigest) {
    return false;
  }

  const size_t kept = records.size();
  if (!appendElements(document, records)) {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
    return false;
  }
  return true;
}

std::string VaultDocument::write(const std::string& passwordDigest,
                                 const std::vector<PasswordRecord>& records,
                                 CipherUtility& cipher) {
  const std::string document = build(passwordDigest, records);
  // The exact length of the text: 32 digits per 16-byte block, and the
  // padding always adds a block's worth or less. Reserved up front, the text
  // is never copied to a larger buffer while it is encrypted.
  std::string text;
  text.reserve(32 * (document.size() / 16 + 1));
  cipher.encrypt(document.c_str(), text, passwordDigest);
  return text;
}

bool VaultDocument::read(std::string fileText,
                         const std::string& passwordDigest,
                         CipherUtility& cipher,
                         std::vector<PasswordRecord>& records) {
  // Two hexadecimal digits give one byte, and the padding only shortens the
  // plaintext: with room for that many bytes the string never regrows, which
  // would copy the document and hold it twice at the moment of the copy.
  std::string document;
  document.reserve(fileText.size() / 2);
  try {
    cipher.decrypt(fileText.c_str(), document, passwordDigest);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  std::string().swap(fileText);
  return parse(document, passwordDigest, records);
}
