#include "console/HiddenInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The signals handled while echo is off, in the order of previous_; the
// last one stops the process, the others end it.
const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// The terminal's settings to put back: as found, or as found again when the
// process continues after a stop. Written only while the handled signals are
// blocked or from their handlers, which block one another.
struct termios restored;

void restoreTerminal() { tcsetattr(STDIN_FILENO, TCSANOW, &restored); }

// Sets the terminal to the settings to put back with the echo of typed
// characters off, but for the line end of Enter if they were echoed, and
// nothing else changed. False when the terminal refuses.
bool hideTyping() {
  struct termios hidden = restored;
  if (hidden.c_lflag & ECHO) {
    hidden.c_lflag &= ~ECHO;
    hidden.c_lflag |= ECHONL;
  }
  return tcsetattr(STDIN_FILENO, TCSANOW, &hidden) == 0;
}

// Adds the handled signals to `set`.
void addHandled(sigset_t& set) {
  for (int signal : kSignals) sigaddset(&set, signal);
}

// Blocks the handled signals; `before` receives the mask as it was.
void blockHandled(sigset_t& before) {
  sigset_t handled;
  sigemptyset(&handled);
  addHandled(handled);
  sigprocmask(SIG_BLOCK, &handled, &before);
}

// Sets `signal` to `handler`, which runs with every handled signal blocked.
// A read that the handler interrupts is restarted rather than failed, so
// that std::cin goes on reading the line after a stop.
void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  addHandled(action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Blocks or unblocks `signal` alone.
void maskOne(int how, int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(how, &one, nullptr);
}

// In a handler of `signal`: sends it again under its default disposition,
// which ends or stops the process at once.
void raiseByDefault(int signal) {
  setDisposition(signal, SIG_DFL);
  maskOne(SIG_UNBLOCK, signal);
  raise(signal);
}

// SIGINT, SIGQUIT, SIGTERM and SIGHUP: the process ends by the signal, with
// the terminal put back first.
void endProcess(int signal) {
  restoreTerminal();
  raiseByDefault(signal);
}

// SIGTSTP: the process stops with the terminal put back. Once continued it
// takes the settings as they are then, since the shell may have changed them
// meanwhile, and turns echo off again.
void stopProcess(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  raiseByDefault(signal);
  // Continued. Another stop waits until the handler is back in place.
  maskOne(SIG_BLOCK, signal);
  setDisposition(signal, stopProcess);
  struct termios current;
  if (tcgetattr(STDIN_FILENO, &current) == 0) {
    restored = current;
    hideTyping();
  }
  errno = savedErrno;
}

}  // namespace

HiddenInput::HiddenInput() : active_(false) {
  static_assert(sizeof kSignals / sizeof kSignals[0] == kSignalCount, "one disposition a signal");
  sigset_t before;
  blockHandled(before);
  if (tcgetattr(STDIN_FILENO, &restored) == 0) {
    for (int i = 0; i < kSignalCount; ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      // A signal ignored from the start stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) continue;
      setDisposition(kSignals[i], kSignals[i] == SIGTSTP ? stopProcess : endProcess);
    }
    active_ = hideTyping();
    if (!active_) {
      for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  sigset_t before;
  blockHandled(before);
  restoreTerminal();
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  // A signal that came meanwhile now ends or stops the process as before.
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
