#ifndef TESSIVAR_TESTS_SUPPORT_READHOLD_H
#define TESSIVAR_TESTS_SUPPORT_READHOLD_H

// A stopped program taken under ptrace, so that once it is continued it can
// be held at the entry of its next read of standard input: the moment at
// which a shell's `fg` may come while the program, continued by `bg`, is
// still on its way back to its read.

#include <sys/types.h>

#include <string>

class ReadHold {
 public:
  // Where the program is once it has been let run.
  enum Halt {
    kAtRead,   // held at the entry of a read of standard input that asks for
               // at least one byte
    kStopped,  // stopped by a signal, as by a shell's job control
    kEnded,
  };

  // Why this process may not trace a program that has made itself
  // non-dumpable (that takes CAP_SYS_PTRACE), or "" when it may.
  static std::string unavailable();

  // Waits until program `pid` sleeps in a read of standard input, as
  // /proc tells (which takes the same right as ptrace); false if it does not
  // within a minute.
  static bool awaitRead(pid_t pid);

  // Takes program `pid`, which is stopped, under ptrace; it stays stopped.
  // Throws when it cannot.
  explicit ReadHold(pid_t pid);
  // Lets the program go, as release does, if it is still held.
  ~ReadHold();
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

  // Lets the program run, passing on every signal that it receives, until
  // it reaches a Halt. It runs only once it has been continued. Waits at
  // most a minute; throws then.
  Halt next();

  // Lets the program go from where it is held: on into its read, or on in
  // its stop, which only SIGCONT ends.
  void release();

 private:
  // Waits for the program's next stop under ptrace, or its end; false if
  // neither comes within a minute.
  bool await(int& raw);

  pid_t pid_;
  bool held_;   // whether the program is still under ptrace
  int signal_;  // to pass on when it goes on
};

#endif  // TESSIVAR_TESTS_SUPPORT_READHOLD_H
