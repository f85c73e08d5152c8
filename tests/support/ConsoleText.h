#ifndef TESSIVAR_TESTS_SUPPORT_CONSOLETEXT_H
#define TESSIVAR_TESTS_SUPPORT_CONSOLETEXT_H

// What the program writes to standard output, written out independently of
// its catalogue for exact comparison, and a capture of std::cout. The banner
// and the menu come from the screen files that the end-to-end transcripts
// use, so they stand in one place.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cout into a buffer for its lifetime.
class CapturedStdout {
 public:
  CapturedStdout() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CapturedStdout() { std::cout.rdbuf(saved_); }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

namespace console {

// A message as printed: a line end, the prefix and `text`, then a line end
// except for a prompt.
std::string info(const std::string& text);
std::string error(const std::string& text);
std::string prompt(const std::string& text);

// The banner with the line end before it, as printed at start and before
// every menu.
std::string banner();
// The six menu lines with the line end before them.
std::string mainMenu();
// The banner, the menu and the option prompt.
std::string menu();
// The banner, the username prompt and the password prompt.
std::string login();

// Message 9: no vault file for `user`, a new vault.
std::string newVault(const std::string& user);
// Message 19: `user`'s vault does not open with the password.
std::string cannotOpen(const std::string& user);
// Message 46: `file` cannot be saved.
std::string cannotSave(const std::string& file);
// Message 50: `file` was loaded.
std::string loaded(const std::string& file);
// Message 52: `file` was saved.
std::string saved(const std::string& file);
// The listing of option 1 for these records, each its four values in order.
std::string display(const std::vector<std::vector<std::string>>& records);

}  // namespace console

#endif  // TESSIVAR_TESTS_SUPPORT_CONSOLETEXT_H
