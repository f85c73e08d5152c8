#ifndef TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H
#define TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H

// A program run at a pseudo-terminal as an interactive shell runs a job.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

// A program at a new pseudo-terminal, run as an interactive shell runs a
// job: a session leader holds the terminal as its controlling terminal and
// forks the program into a process group of its own, the terminal's
// foreground group, with the default dispositions of the signals that end
// or stop it and none blocked. So the terminal's characters for Ctrl-C,
// Ctrl-\ and Ctrl-Z signal the program, and a stop stops it. The session
// leader waits for the program and reports each change of its state. The
// test holds the master side: it types, reads the screen and reads the
// terminal's settings. Every wait is guarded by a timeout of a minute.
class TerminalJob {
 public:
  // Why no pseudo-terminal can be opened here, or "" when one can.
  static std::string unavailable();

  // Starts `program` in working directory `directory`. Throws when the
  // terminal or the processes cannot be made.
  TerminalJob(const std::string& program, const std::string& directory);
  // Kills the program if its end has not been reported, and waits for the
  // session leader.
  ~TerminalJob();
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  // The program's process id.
  pid_t pid() const { return pid_; }

  // Writes `keys` to the terminal as typed.
  void type(const std::string& keys);

  // Everything that the terminal has shown so far.
  const std::string& screen() const { return screen_; }
  // Adds what the terminal has shown by now to the screen.
  void readScreen();
  // Reads until the screen holds at least `size` characters; false if it
  // does not within the timeout.
  bool waitForScreen(size_t size);

  // The terminal's settings now.
  struct termios settings() const;
  // Waits until `holds` is true of the terminal's settings; false if it is
  // not within the timeout, or if the program's state changes first.
  bool waitForSettings(const std::function<bool(const struct termios&)>& holds) const;

  // Waits for the next change of the program's state and gives its raw
  // status as waitpid with WUNTRACED | WCONTINUED reports it; false if none
  // comes within the timeout.
  bool nextState(int& status);
  // Whether a change of the program's state waits to be read by nextState.
  bool stateReported() const;

 private:
  // Reads one report of the session leader; false if none comes in time.
  template <typename T>
  bool readReport(T& value);
  // Kills the program unless it has ended, waits for the session leader and
  // closes the descriptors.
  void stop();

  int master_;   // the master side, non-blocking
  int slave_;    // the test's own descriptor of the slave side, with no
                 // controlling role: keeps the terminal and its settings
  int reports_;  // read end of the session leader's reports
  pid_t leader_;
  pid_t pid_;
  bool ended_;  // whether the program's end has been reported
  std::string screen_;
};

#endif  // TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H
