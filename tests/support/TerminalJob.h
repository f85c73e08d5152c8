#ifndef TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H
#define TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H

// A program run at a pseudo-terminal as an interactive shell runs a job.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

// How the program of a TerminalJob starts, beyond what a shell gives every
// job.
struct JobStart {
  std::vector<int> ignored;  // signals ignored when it starts
  // Changes the terminal's settings before it starts, when set.
  std::function<void(struct termios&)> settings;
  std::string output;  // a file for its standard output, "" for the terminal
  // The words of a command that runs the program, its path added as the
  // last word; empty: the program is the job itself.
  std::vector<std::string> command;
};

// A program at a new pseudo-terminal, run as an interactive shell with job
// control runs a job: a session leader holds the terminal as its
// controlling terminal and forks the program into a process group of its
// own, the terminal's foreground group, with the default dispositions of
// all signals and none blocked. So the terminal's characters for Ctrl-C,
// Ctrl-\ and Ctrl-Z signal the program, and a stop stops it. The session
// leader plays the shell: it waits for the program, takes the terminal back
// for its own group when the program stops, continues it in the foreground
// when told, and reports each change of its state. The test holds the
// master side: it types, reads the screen, and reads and sets the
// terminal's settings. Every wait is guarded by a timeout of a minute.
class TerminalJob {
 public:
  // Why no pseudo-terminal can be opened here, or "" when one can.
  static std::string unavailable();

  // Starts `program` in working directory `directory`, as `start` says;
  // pid() is then that of the command that runs it, if `start` names one.
  // Throws when the terminal or the processes cannot be made.
  TerminalJob(const std::string& program, const std::string& directory,
              const JobStart& start = JobStart());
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
  // Reads until `holds` is true of the screen; false if it is not within
  // the timeout, or if the program's state changes and all it has shown
  // does not make it true.
  bool waitForScreen(const std::function<bool(const std::string&)>& holds);

  // What the program has written to the output file of its start so far.
  std::string output() const;
  // Waits until `holds` is true of the output file, as waitForSettings.
  bool waitForOutput(const std::function<bool(const std::string&)>& holds) const;

  // The terminal's settings now.
  struct termios settings() const;
  // Sets the terminal's settings at once through the test's own descriptor,
  // whichever group holds the terminal: as a shell's line editor does while
  // the shell holds it.
  void setSettings(const struct termios& settings);
  // Waits until `holds` is true of the terminal's settings; false if it is
  // not within the timeout, or if the program's state changes and it is
  // still false.
  bool waitForSettings(const std::function<bool(const struct termios&)>& holds) const;

  // Waits for the next change of the program's state and gives its raw
  // status as waitpid with WUNTRACED | WCONTINUED reports it; false if none
  // comes within the timeout.
  bool nextState(int& status);
  // Whether a change of the program's state waits to be read by nextState.
  bool stateReported() const;

  // Continues the program in the foreground, as a shell's `fg`: the session
  // leader gives it the terminal, then sends SIGCONT to its group.
  void foreground();
  // Continues the program in the background, as a shell's `bg`: SIGCONT to
  // its group, the terminal left to the session leader.
  void background();
  // Gives the program's group the terminal and returns once it has it,
  // sending no SIGCONT: as bash's `fg` does for a job that it believes to be
  // running.
  void giveTerminal();

 private:
  // Waits until `holds` is true; false if it is not within the timeout, or
  // if the program's state changes and it is still false. Nothing announces
  // the changes that it waits for, so it looks again every few
  // milliseconds.
  bool waitUntil(const std::function<bool()>& holds) const;
  // Reads one report of the session leader; false if none comes in time.
  template <typename T>
  bool readReport(T& value);
  // Kills the program unless it has ended, waits for the session leader and
  // closes the descriptors.
  void stop();

  int master_;          // the master side, non-blocking
  int slave_;           // the test's own descriptor of the slave side, with
                        // no controlling role: keeps the terminal and its
                        // settings
  int reports_;         // read end of the session leader's reports
  int commands_;        // the test's end of the session leader's commands
  std::string output_;  // the output file of the start, or ""
  pid_t leader_;
  pid_t pid_;
  bool ended_;  // whether the program's end has been reported
  std::string screen_;
};

#endif  // TESSIVAR_TESTS_SUPPORT_TERMINALJOB_H
