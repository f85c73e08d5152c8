#include "console/HiddenInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace {

// The signals that stop the process, handled so that echo is back while it
// is stopped.
const int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The named signals whose default action ends the process, with or without
// a core dump, but for the faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT),
// which are left as they are. The real-time signals from SIGRTMIN to
// SIGRTMAX end it too.
const int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                           SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                           SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP};

// The bits of the local modes that hiding the typing changes.
const tcflag_t kEchoBits = ECHO | ECHONL;

// The state that the handlers share with the object. Written only while the
// handled signals are blocked, or from a handler, which runs with all of them
// blocked.
//
// Whether echo is off by this program's change.
volatile sig_atomic_t hidden = 0;
// The echo bits of the settings as found before echo was turned off.
volatile tcflag_t foundEcho = 0;
// Whether the process has stopped or been continued since the prompt was
// last shown.
volatile sig_atomic_t stopped = 0;
// The prompt that a stop writes again, and its length; null until it stands
// on standard output.
const char* volatile shownPrompt = nullptr;
volatile size_t shownPromptLength = 0;
// Every signal handled, SIGCONT included: blocked while a handler runs.
sigset_t handledSignals;
// The handled signals that end the process.
sigset_t endingSignals;

// Whether the process may change the terminal's settings now: it is in the
// terminal's foreground process group, or the terminal is not the process's
// controlling terminal, where job control does not apply.
bool inForeground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group == getpgrp() || (group < 0 && errno == ENOTTY);
}

// In the foreground, turns the echo of typed characters off, but for the
// line end of Enter if it was echoed, on the terminal's settings as they
// are now, which it takes as found unless echo is off already by this
// program. True when the process is in the foreground and echo is off by
// this program afterwards.
bool hide() {
  struct termios now;
  if (!inForeground() || tcgetattr(STDIN_FILENO, &now) != 0) return false;
  if (!hidden) foundEcho = now.c_lflag & kEchoBits;
  if (now.c_lflag & ECHO) {
    now.c_lflag &= ~ECHO;
    now.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &now) != 0) return false;
  }
  hidden = 1;
  return true;
}

// In the foreground, puts the echo bits back as found if echo is off by this
// program, changing nothing else of the settings as they are now. In the
// background it changes nothing: the terminal is the shell's.
void reveal() {
  struct termios now;
  if (!hidden || !inForeground()) return;
  if (tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & kEchoBits) != foundEcho) {
    now.c_lflag = (now.c_lflag & ~kEchoBits) | foundEcho;
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
  }
  hidden = 0;
}

// Sets `signal` to `handler`, which runs with every handled signal blocked.
// A read that the handler interrupts is restarted rather than failed, so
// that std::cin goes on reading the line.
void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = handledSignals;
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

// A signal that ends the process: it ends by the signal, with echo back
// first if it can be put back.
void endProcess(int signal) {
  reveal();
  raiseByDefault(signal);
}

// Writes the prompt to standard output again, whole.
void writePromptAgain() {
  const char* text = shownPrompt;
  size_t left = shownPromptLength;
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

// Drops a SIGCONT that waits to be handled: the stop that it ended is dealt
// with here.
void forgetContinue() {
  struct sigaction now;
  if (sigaction(SIGCONT, nullptr, &now) != 0) return;
  setDisposition(SIGCONT, SIG_IGN);
  sigaction(SIGCONT, &now, nullptr);
}

// Handles at once those of `signals` that wait, blocked, to be handled.
void letThrough(const sigset_t& signals) {
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &signals, &before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// In the background, waits stopped until the process is continued in the
// foreground: it stops its process group by SIGTTIN, as a read of the
// terminal would, each time it is continued in the background. A `fg` that
// comes between the look at the foreground and the stop leaves it stopped
// with the terminal: the shell sees the stop and takes the terminal back.
// An ending signal that came meanwhile ends the process first, so that a
// stopped job that is sent one and continued ends at once. Returns without
// waiting where SIGTTIN is ignored, or where the stop does not happen (an
// orphaned process group): the prompt's read then fails.
void awaitForeground() {
  struct sigaction found;
  if (sigaction(SIGTTIN, nullptr, &found) != 0 || found.sa_handler == SIG_IGN) return;
  while (!inForeground()) {
    letThrough(endingSignals);
    forgetContinue();
    setDisposition(SIGTTIN, SIG_DFL);
    maskOne(SIG_UNBLOCK, SIGTTIN);
    kill(0, SIGTTIN);
    maskOne(SIG_BLOCK, SIGTTIN);
    sigaction(SIGTTIN, &found, nullptr);
    // Only a stop is ended by SIGCONT, which waits blocked here.
    sigset_t waiting;
    if (sigpending(&waiting) != 0 || sigismember(&waiting, SIGCONT) != 1) return;
  }
}

// Continued after a stop: an ending signal that came meanwhile ends the
// process; in the background it waits, stopped, for the foreground; there it
// hides the typing again, on the settings as they are then, and shows the
// prompt again.
void resume() {
  letThrough(endingSignals);
  awaitForeground();
  forgetContinue();
  if (hide() && stopped && shownPrompt != nullptr) {
    writePromptAgain();
    stopped = 0;
  }
}

// A signal that stops the process: it stops with echo back, and once
// continued resumes the prompt. Any signal that came meanwhile is handled as
// soon as this returns.
void stopProcess(int signal) {
  const int savedErrno = errno;
  reveal();
  stopped = 1;
  raiseByDefault(signal);
  // Continued. Another stop waits until the handler is back in place.
  maskOne(SIG_BLOCK, signal);
  setDisposition(signal, stopProcess);
  resume();
  errno = savedErrno;
}

// SIGCONT: the process was stopped by a signal that it cannot handle
// (SIGSTOP), and resumes the prompt.
void continued(int) {
  const int savedErrno = errno;
  stopped = 1;
  resume();
  errno = savedErrno;
}

// The handler that `signal` gets while the typing is hidden.
void (*handlerOf(int signal))(int) {
  if (signal == SIGCONT) return continued;
  for (int stop : kStopSignals) {
    if (signal == stop) return stopProcess;
  }
  return endProcess;
}

// Fills handledSignals with every signal handled, and endingSignals with
// those of them that end the process.
void listHandled() {
  sigemptyset(&endingSignals);
  for (int signal : kEndSignals) sigaddset(&endingSignals, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&endingSignals, signal);
  handledSignals = endingSignals;
  sigaddset(&handledSignals, SIGCONT);
  for (int signal : kStopSignals) sigaddset(&handledSignals, signal);
}

}  // namespace

HiddenInput::HiddenInput(const std::string& prompt) : active_(false), prompt_(prompt) {
  sigemptyset(&changed_);
  listHandled();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handledSignals, &before);
  struct termios found;
  if (tcgetattr(STDIN_FILENO, &found) == 0) {
    hidden = 0;
    stopped = 0;
    shownPrompt = nullptr;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&handledSignals, signal) != 1) continue;
      if (sigaction(signal, nullptr, &previous_[signal]) != 0) continue;
      // A signal ignored from the start stays ignored.
      if (previous_[signal].sa_handler == SIG_IGN) continue;
      setDisposition(signal, handlerOf(signal));
      sigaddset(&changed_, signal);
    }
    // In the background the typing is hidden once the process is in the
    // foreground; there, a terminal that refuses the change is left alone.
    active_ = !inForeground() || hide();
    if (!active_) restoreDispositions();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void HiddenInput::flushPrompt() {
  // A stop that comes while the prompt is written waits until it can bring
  // the prompt back. SIGTTOU is not held: a write from the background still
  // stops the process where the terminal says so, before anything of the
  // prompt is written.
  sigset_t held = handledSignals, before;
  sigdelset(&held, SIGTTOU);
  sigprocmask(SIG_BLOCK, &held, &before);
  std::cout.flush();
  if (active_) {
    shownPromptLength = prompt_.size();
    shownPrompt = prompt_.data();
    stopped = 0;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handledSignals, &before);
  shownPrompt = nullptr;
  reveal();
  restoreDispositions();
  // A signal that came meanwhile now ends or stops the process as before.
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void HiddenInput::restoreDispositions() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&changed_, signal) == 1) sigaction(signal, &previous_[signal], nullptr);
  }
}
