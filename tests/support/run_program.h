// run_program.h: runs a program of the test machine (openssl, the
// project's scripts) as a child process with its arguments as given, no
// shell between, feeding it a text on standard input and collecting what
// it writes to standard output and error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace server_test {

// What a program run by runProgram did.
struct ProgramRun {
  int exitCode = -1;   // 128 + the signal when a signal ended it; -1 when it did not run
  std::string output;  // standard output and error, interleaved
};

// Runs `argv` (argv[0] is the program's path, or a name searched in PATH)
// with `input` on its standard input, and waits for it to end. `input`
// must be small (it is written whole before the output is read).
inline ProgramRun runProgram(const std::vector<std::string> &argv, const std::string &input = "") {
  ProgramRun run;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // A program that ends without reading its input must not end this one.
  ::signal(SIGPIPE, SIG_IGN);
  if (child > 0 && !input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
    // It ended without reading it: its exit code and output tell why.
  }
  ::close(in[1]);
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno != EINTR) break;
    if (got > 0) run.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// True when `program` is found in PATH.
inline bool programFound(const std::string &program) {
  return runProgram({"sh", "-c", "command -v \"$0\"", program}).exitCode == 0;
}

}  // namespace server_test
