// The program as a whole process: what its entry sets up before the dialogue.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "Processes.h"

namespace {

const char kOptionPrompt[] = ">> Specify an option number and press Enter: ";

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The soft and hard "Max core file size" of process `pid`, as /proc shows it.
std::string coreLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.compare(0, 18, "Max core file size") == 0) {
      std::istringstream fields(line.substr(18));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "(not found)";
}

// Started with core dumps allowed and left waiting at the option prompt, the
// program holds the vault password's digest, the key, in memory. Its core
// limit is then 0, it is not dumpable (so /proc shows its files as root's,
// whoever runs it), and SIGQUIT ends it without a core dump.
TEST(ProgramTest, NeverDumpsCore) {
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  // Run from a copy that nobody can reach, wherever the build tree lies and
  // whatever its permissions, kept out of the working directory, whose
  // entries are checked.
  const ProgramCopy program(TESSIVAR_BINARY);
  int input[2], output[2];
  ASSERT_EQ(0, pipe(input));
  ASSERT_EQ(0, pipe(output));
  const bool asNobody = geteuid() == 0;
  const Nobody user = asNobody ? nobody() : Nobody{};
  const std::string exec = "exec " + program.path();  // made here: the child may not allocate
  SetupReport report;
  const pid_t pid = forkChild([&] {
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (dup2(input[0], STDIN_FILENO) < 0) report.fail("dup2 standard input");
    if (dup2(output[1], STDOUT_FILENO) < 0) report.fail("dup2 standard output");
    if (chdir(dir.path().c_str()) != 0) report.fail("chdir");
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) report.fail("setrlimit RLIMIT_CORE");
    close(input[1]);
    close(output[0]);
    if (asNobody) {
      if (const char* failed = dropPrivileges(user)) report.fail(failed);
    }
    execl(program.path().c_str(), program.path().c_str(), static_cast<char*>(nullptr));
    report.fail(exec.c_str());
  });
  close(input[0]);
  close(output[1]);
  const std::string failed = report.outcome();
  if (!failed.empty()) {
    waitForProcess(pid);
    close(input[1]);
    close(output[0]);
    FAIL() << "the child could not start the program: " << failed;
  }
  const std::string login = "alice\ncorrect horse\n";
  ASSERT_EQ(static_cast<ssize_t>(login.size()), write(input[1], login.data(), login.size()));

  std::string seen;
  while (!endsWith(seen, kOptionPrompt)) {
    struct pollfd ready = {output[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 60000)) << "no option prompt within a minute:\n" << seen;
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) {
      const int status = waitForProcess(pid);
      FAIL() << "the program ended (status " << status << ", negative for a signal) before "
             << "the option prompt:\n"
             << seen;
    }
    seen.append(buffer, static_cast<size_t>(got));
  }

  EXPECT_EQ("0 0", coreLimits(pid));
  struct stat st;
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid) << "dumpable: its /proc files belong to the user who runs it";
  if (!asNobody) std::printf("run as uid %u: dumpability shown only by /proc ownership\n", getuid());

  ASSERT_EQ(0, kill(pid, SIGQUIT));
  int raw = 0;
  ASSERT_EQ(pid, waitpid(pid, &raw, 0));
  close(input[1]);
  close(output[0]);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(SIGQUIT, WTERMSIG(raw));
  EXPECT_FALSE(WCOREDUMP(raw)) << "a core was dumped";
  EXPECT_EQ(std::vector<std::string>(), directoryEntries(dir.path()));
}

}  // namespace
