/*
 * Builds vault documents by plain concatenation, with no escaping, so values must hold no quotes
 * or mark-up. seamAfter sizes a first record so that the document reaches a block boundary exactly
 * where its second record starts. Its edited copy is 16 bytes shorter and so ends one block
 * earlier. The comparison helpers go through the four getters in the order the elements write
 * them.
 */
#include "VaultText.h"

const char kPassword[] = "correct horse";
const char kDigest[] = "3CB4E732631F47E6EB961F34554B7CDE";
const char kDigestLowerCase[] = "3cb4e732631f47e6eb961f34554b7cde";
const char kRootEnd[] = "</Tessivar>";

std::string header(const std::string& digest) {
  return "<Tessivar vaultPassword=\"" + digest + "\">";
}

std::string element(const std::string& name, const std::string& username,
                    const std::string& password, const std::string& description) {
  return "<Record name=\"" + name + "\" username=\"" + username + "\" password=\"" + password +
         "\" description=\"" + description + "\"/>";
}

std::string element(const Values& values) {
  // Takes the first four entries as name, username, password and description; `values` must hold
  // at least four.
  return element(values[0], values[1], values[2], values[3]);
}

std::string document(const std::vector<std::string>& elements, const std::string& digest) {
  std::string text = header(digest);
  for (const std::string& e : elements) text += e;
  return text + kRootEnd;
}

// Example: with `before` = 59, 59 + 68 + 32 = 159, so the description grows to 33 and the element
// ends at 160. The 17-byte edited copy ends at 144, followed by the 11-byte root end and 5 bytes
// of padding.
Seam seamAfter(size_t before) {
  // The first record's element is 56 bytes of mark-up, 12 of its first
  // three values and the description; with it the document reaches a whole
  // number of blocks. The edited one leaves 11 bytes for the closing root
  // tag and 5 of padding.
  size_t description = 32;
  while ((before + 56 + 12 + description) % 16 != 0) ++description;
  // 16 bytes shorter, so the edited element ends exactly one block before the boundary, whatever
  // `before` is.
  const std::string edited(description - 16, 'e');
  return {{{"alpha", "ann", "pw-a", std::string(description, 'a')},
           {"bravo", "bob", "pw-b", "the second"},
           {"charlie", "cid", "pw-c", "the third"}},
          {"alpha", "ann", "pw-a", edited},
          "3\nalpha\n\n\n\n" + edited + "\n4\nbravo\n4\ncharlie\n"};
}

std::string fields(const PasswordRecord& record) {
  return "[" + record.getName() + "|" + record.getUsername() + "|" + record.getPassword() +
         "|" + record.getDescription() + "]";
}

std::string fields(const std::vector<PasswordRecord>& records) {
  std::string text;
  for (const PasswordRecord& record : records) text += fields(record);
  return text;
}

bool sameRecord(const PasswordRecord& a, const PasswordRecord& b) {
  return a.getName() == b.getName() && a.getUsername() == b.getUsername() &&
         a.getPassword() == b.getPassword() && a.getDescription() == b.getDescription();
}

bool sameRecords(const std::vector<PasswordRecord>& a, const std::vector<PasswordRecord>& b) {
  // Sizes are checked first so that b[i] stays in range.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameRecord(a[i], b[i])) return false;
  }
  return true;
}
