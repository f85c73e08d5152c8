#ifndef TESSIVAR_CONSOLE_HIDDENINPUT_H
#define TESSIVAR_CONSOLE_HIDDENINPUT_H

#include <signal.h>

#include <string>

// While it lives, the terminal that standard input is does not echo typed
// characters; it still echoes the line end of Enter if it echoed before, and
// reads the same bytes, typed-ahead input included.
//
// It changes the terminal's settings only while the process is the
// terminal's foreground job, and only to turn that echo off or to put it
// back as found: on the settings as they are at that moment, so that
// nothing else the shell or the user set is undone. Made in the background,
// it waits to be in the foreground before it turns echo off.
//
// Signals meanwhile:
// - SIGTSTP, SIGTTIN and SIGTTOU put echo back and then stop the process by
//   the same signal. Once continued (so, or by SIGCONT after SIGSTOP) it
//   goes back to the read only in the foreground with echo off: continued
//   in the background, it stops its process group again by SIGTTIN, as a
//   read would, so that a `fg` that comes before the read finds it stopped;
//   in the foreground it takes the settings as they are then, turns echo
//   off, and writes the prompt to standard output again, since the stop
//   threw away what was typed of the line. An ending signal that came while
//   it was stopped ends it first.
// - Every other catchable signal whose default action ends the process, but
//   the faults SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, puts echo back if
//   it was turned off and then ends the process by the same signal; from the
//   background it ends it without touching the terminal.
// - A signal ignored when the object is made stays ignored.
// A read that a handler interrupts is restarted, so the answer is read whole.
//
// When the destructor runs, the handlers found come back, and echo too if it
// was turned off. When standard input is no terminal, or its settings
// cannot be changed, it changes nothing. At most one object may exist at a
// time.
class HiddenInput {
 public:
  // `prompt` is the question as written to standard output, written again
  // after a stop once flushPrompt has written it out.
  explicit HiddenInput(const std::string& prompt);
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // Flushes std::cout, which holds the prompt at its end: from then on, a
  // stop brings the prompt back.
  void flushPrompt();

 private:
  // Puts back the dispositions found of the signals in changed_.
  void restoreDispositions();

  // Whether the signal handlers stand.
  bool active_;
  // What a stop writes again.
  const std::string prompt_;
  // The signals whose disposition was changed.
  sigset_t changed_;
  // The dispositions found, by signal number; set for those in changed_.
  struct sigaction previous_[NSIG];
};

#endif  // TESSIVAR_CONSOLE_HIDDENINPUT_H
