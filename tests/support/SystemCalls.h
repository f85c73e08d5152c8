#ifndef TESSIVAR_TESTS_SUPPORT_SYSTEMCALLS_H
#define TESSIVAR_TESTS_SUPPORT_SYSTEMCALLS_H

// System calls as a traced process makes them: what each is, and what the
// tests need to know of them.

#include <cstdint>
#include <string>

// One system call of a traced process: its number and arguments, the path
// that it names (for an open, a rename's source or an unlink, read at its
// entry), and its result (-errno for a failure) once it has returned.
struct SystemCall {
  long number;
  uint64_t args[6];
  std::string path;
  long long result;
};

// The argument that holds the path of an open, a rename (the source) or an
// unlink, or -1 for other calls; an open's flags follow it.
int pathArgument(long number);

bool isOpen(long number);
bool isRename(long number);
bool isUnlink(long number);
bool isWrite(long number);
bool isSync(long number);

// The flags of an open.
uint64_t openFlags(const SystemCall& call);

// The name of a call that the tests follow, else its number.
std::string callName(long number);

#endif  // TESSIVAR_TESTS_SUPPORT_SYSTEMCALLS_H
