#include "vault/VaultDocument.h"

#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

const char kHeaderKey[] = "<Tessivar vaultPassword=\"";
const char kHeaderEnd[] = "\">";
const char kDigestKey[] = "vaultPassword=\"";
const char kRecordStart[] = "<Record name=\"";
const char kUsernameKey[] = "\" username=\"";
const char kPasswordKey[] = "\" password=\"";
const char kDescriptionKey[] = "\" description=\"";
const char kRecordEnd[] = "\"/>";
const char kRootEnd[] = "</Tessivar>";

const char kElementStart[] = "<Record";
const char kElementEnd[] = "/>";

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

size_t countOf(std::string_view text, std::string_view key) {
  size_t count = 0;
  for (size_t at = text.find(key); at != std::string_view::npos;
       at = text.find(key, at + key.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::string VaultDocument::build(const std::string& passwordDigest,
                                 const std::vector<PasswordRecord>& records) {
  const size_t fixedPerRecord = sizeof kRecordStart + sizeof kUsernameKey +
                                sizeof kPasswordKey + sizeof kDescriptionKey +
                                sizeof kRecordEnd - 5;
  size_t size = sizeof kHeaderKey + passwordDigest.size() + sizeof kHeaderEnd +
                sizeof kRootEnd - 3;
  for (const PasswordRecord& record : records) {
    size += fixedPerRecord + record.name.size() + record.username.size() +
            record.password.size() + record.description.size();
  }

  std::string document;
  document.reserve(size);
  document.append(kHeaderKey).append(passwordDigest).append(kHeaderEnd);
  for (size_t i = 0; i < records.size(); ++i) {
    const PasswordRecord& record = records.at(i);
    document.append(kRecordStart).append(record.name);
    document.append(kUsernameKey).append(record.username);
    document.append(kPasswordKey).append(record.password);
    document.append(kDescriptionKey).append(record.description);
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
  const auto digestAt = header.find(kDigestKey) + (sizeof kDigestKey - 1);
  const auto digestEnd = header.find('"', digestAt);
  if (header.substr(digestAt, digestEnd == npos ? npos : digestEnd - digestAt) !=
      passwordDigest) {
    return false;
  }

  // Each element runs from "<Record" through the first "/>" after the end of
  // the previous element; it must hold that "/>" after its own start and no
  // second "<Record".
  std::vector<PasswordRecord> parsed;
  // No element is shorter than its four keys and quotation marks, so a
  // document of bare "<Record" texts cannot make this reserve outgrow it.
  const size_t kShortestElement = 48;
  parsed.reserve(std::min(countOf(document, kElementStart),
                          document.size() / kShortestElement));
  auto start = document.find(kElementStart);
  auto end = document.find(kElementEnd);
  while (start != npos) {
    if (end == npos || end < start) return false;
    const auto next = document.find(kElementStart, start + 1);
    if (next != npos && next < end) return false;
    if (!parseElement(document.substr(start, end - start + 2), parsed)) return false;
    start = next;
    end = document.find(kElementEnd, end + 2);
  }
  // A "/>" after the last element ends no element: a record whose "<Record"
  // was damaged would otherwise be dropped without a word.
  if (end != npos) return false;

  if (records.empty()) {
    records.swap(parsed);
  } else {
    records.insert(records.end(), std::make_move_iterator(parsed.begin()),
                   std::make_move_iterator(parsed.end()));
  }
  return true;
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
