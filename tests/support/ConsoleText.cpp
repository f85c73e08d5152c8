/*
 * Builds the exact text the program is expected to print, so a test can compare captured standard
 * output byte for byte. info, error and prompt wrap single messages. The banner and menu text are
 * read from the screen files under TESSIVAR_SCREENS_DIR. menu and login join these pieces in the
 * order they appear on screen.
 */
#include "ConsoleText.h"

#include <stdexcept>

#include "Files.h"

namespace console {

namespace {

// A screen file of the end-to-end transcripts.
std::string screen(const std::string& name) {
  const std::string text = readFile(std::string(TESSIVAR_SCREENS_DIR) + "/" + name);
  // readFile gives "" for a missing file, so an empty text means the screen file is absent.
  // Throwing here stops a test from comparing against nothing.
  if (text.empty()) throw std::runtime_error("no screen file " + name);
  return text;
}

}  // namespace

std::string info(const std::string& text) { return "\n[Info] " + text + "\n"; }
std::string error(const std::string& text) { return "\n[Error] " + text + "\n"; }
std::string prompt(const std::string& text) { return "\n>> " + text; }

std::string banner() { return "\n" + screen("banner.txt"); }

std::string mainMenu() {
  // The screen ends with the option prompt, on a line of its own since the
  // answer is not echoed.
  const std::string menu = screen("menu.txt");
  // Keeps the text up to and including the line end before the blank line and ">> ". menu() then
  // appends the option prompt through prompt().
  return menu.substr(0, menu.find("\n\n>> ") + 1);
}

std::string menu() {
  // Each piece starts with its own line end, so joining them gives the blank lines of the real
  // screen.
  return banner() + mainMenu() + prompt("Specify an option number and press Enter: ");
}

std::string login() {
  return banner() + prompt("Specify vault username and press Enter: ") +
         prompt("Specify vault password and press Enter: ");
}

std::string newVault(const std::string& user) {
  return info("An existing tessivar for the specified username \"" + user +
              "\" was not found--assuming new vault.");
}

std::string cannotOpen(const std::string& user) {
  return error("Unable to open tessivar for username \"" + user + "\" with the provided password.");
}

std::string cannotSave(const std::string& file) {
  return error("Unable to save tessivar file \"" + file +
               "\" to disk. Check local file and folder permissions.");
}

std::string loaded(const std::string& file) {
  return info("Existing tessivar file \"" + file + "\" was loaded successfully.");
}

std::string saved(const std::string& file) {
  return info("Tessivar file \"" + file + "\" was saved successfully.");
}

std::string display(const std::vector<std::vector<std::string>>& records) {
  std::string text = info("Selected \"Display Password Records\":");
  for (const std::vector<std::string>& record : records) {
    // at() throws std::out_of_range for a record with fewer than four values, instead of reading
    // past its end.
    text += "\n(+) Name: " + record.at(0) + "\n    (-) Username: " + record.at(1) +
            "\n    (-) Password: " + record.at(2) + "\n    (-) Description: " + record.at(3) +
            "\n";
  }
  // The no-records notice follows the heading only when the list is empty; otherwise the heading
  // is followed directly by the records.
  if (records.empty()) text += info("No records exist.");
  return text;
}

}  // namespace console
