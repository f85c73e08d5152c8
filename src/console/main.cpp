#include "messages/ConsoleMessages.h"

int main() {
  ConsoleMessages::printBanner();
  ConsoleMessages::printMainMenu();
  return 0;
}
