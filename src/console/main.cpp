#include "console/VaultConsole.h"

int main() {
  VaultConsole console;
  console.run();
  return 0;
}
