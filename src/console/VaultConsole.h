#ifndef TESSIVAR_CONSOLE_VAULTCONSOLE_H
#define TESSIVAR_CONSOLE_VAULTCONSOLE_H

#include <string>

#include "cipher/CipherUtility.h"
#include "vault/Vault.h"

// The console dialogue of one run: login, loading, the main menu and its
// six options, and the save at quit. Answers are whole lines of standard
// input, taken as typed; a terminal does not echo the vault passwords. Once
// standard input has ended, the run ends with a line end and exit status 1,
// writing nothing.
class VaultConsole {
 public:
  VaultConsole();
  ~VaultConsole();
  VaultConsole(const VaultConsole&) = delete;
  VaultConsole& operator=(const VaultConsole&) = delete;

  // The whole run: login, load, the menu until option 6, save. Returns only
  // after a successful save; every fatal error ends the process with status 1.
  void run();

 private:
  // Banner, then the vault username and password until both are accepted.
  void login();
  // Banner, menu, then the option prompt until a line converts to a number
  // other than 0, which it returns.
  int promptMenuOption();

  void displayRecords();
  void createRecord();
  void editRecord();
  void deleteRecord();
  void changeVaultPassword();

  // The one vault of the run.
  Vault vault;
  // Digests the re-typed current password in changeVaultPassword.
  CipherUtility cipher;
};

#endif  // TESSIVAR_CONSOLE_VAULTCONSOLE_H
