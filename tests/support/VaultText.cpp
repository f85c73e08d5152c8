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

std::string document(const std::vector<std::string>& elements, const std::string& digest) {
  std::string text = header(digest);
  for (const std::string& e : elements) text += e;
  return text + kRootEnd;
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
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameRecord(a[i], b[i])) return false;
  }
  return true;
}
