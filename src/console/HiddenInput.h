#ifndef TESSIVAR_CONSOLE_HIDDENINPUT_H
#define TESSIVAR_CONSOLE_HIDDENINPUT_H

#include <signal.h>

// While it lives, the terminal that standard input is does not echo typed
// characters; it still echoes the line end of Enter if it echoed before, and
// reads the same bytes. Its settings as found come back when the object is
// destroyed, and also before a signal ends or stops the process meanwhile:
// SIGINT, SIGQUIT, SIGTERM and SIGHUP end it as they would have, and SIGTSTP
// stops it, after which it turns echo off again once continued. A signal
// ignored when the object is made is left alone. When standard input is no
// terminal, or its settings cannot be read or changed, it changes nothing.
// At most one object may exist at a time.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  // SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP.
  static const int kSignalCount = 5;

  // Whether echo was turned off and the signal handlers stand.
  bool active_;
  // The dispositions found of the signals handled, in their order.
  struct sigaction previous_[kSignalCount];
};

#endif  // TESSIVAR_CONSOLE_HIDDENINPUT_H
