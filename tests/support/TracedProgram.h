#ifndef TESSIVAR_TESTS_SUPPORT_TRACEDPROGRAM_H
#define TESSIVAR_TESTS_SUPPORT_TRACEDPROGRAM_H

// A program run under ptrace from its start, which a test moves from one
// system call to the next: to halt it at a chosen call, to let another run
// meanwhile, or to record every call that it makes.

#include <sys/types.h>

#include <functional>
#include <string>

#include "Files.h"
#include "Processes.h"
#include "SystemCalls.h"
#include "Traced.h"

// A run of `program` in a working directory, as a user, halted at each of
// its system calls (see Traced). Its standard input is a FIFO that the test
// writes to in parts: the program waits at its first prompt until it is
// traced, and wherever the input runs out. Its output goes to files.
class TracedProgram {
 public:
  // Starts `program` in `directory`, as `user` (null: as this process), and
  // takes it under ptrace. Throws when it cannot.
  TracedProgram(const std::string& program, const std::string& directory, const Nobody* user);
  // Kills the run if it has not ended.
  ~TracedProgram();
  TracedProgram(const TracedProgram&) = delete;
  TracedProgram& operator=(const TracedProgram&) = delete;

  // Adds `input` to what the program has still to read.
  void feed(const std::string& input);
  // Ends the input: once it has read what it was fed, the program reads
  // the end of its standard input.
  void endInput();

  // What a halt shows of the call at which the run stands: the call, and
  // whether the halt comes at its entry (its result not known yet) or at
  // its exit.
  using Stop = std::function<bool(const SystemCall& call, bool entry)>;

  // Lets the run go on from halt to halt until `stop` holds at one (true),
  // or the run ends (false). Throws when the kernel does not describe the
  // halts or the program's memory cannot be read.
  bool runUntil(const Stop& stop);
  // Runs to the end and returns status().
  int finish();

  // Whether the run, halted at `call`, is about to wait for more input: at
  // the entry to a read of its standard input with nothing fed left unread,
  // and the input not ended.
  bool waitsForInput(const SystemCall& call, bool entry) const;

  pid_t pid() const { return pid_; }
  bool ended() const { return ended_; }
  // How the run ended, as waitForProcess gives it.
  int status() const { return status_; }
  std::string output() const { return readFile(io_.file("stdout")); }
  std::string errors() const { return readFile(io_.file("stderr")); }

 private:
  TempDir io_;  // the FIFO and the output files
  int feed_;    // the FIFO, open for reading and writing; -1 once ended
  pid_t pid_;
  Traced traced_;
  SystemCall call_{};  // the last call entered
  bool ended_ = false;
  int status_ = 0;
};

#endif  // TESSIVAR_TESTS_SUPPORT_TRACEDPROGRAM_H
