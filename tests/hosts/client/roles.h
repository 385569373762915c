// roles.h: the roles the host client plays, one a run, chosen by its
// command line (main.cc lists them with their arguments). Each prints what
// it saw as lines of words on standard output, for the check scripts to
// read, and gives the exit code of the run.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace hosts {

// A command line the role cannot use; main prints it with the usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What every role gets: the session's client name and the role's own
// arguments.
struct RoleArgs {
  std::string client;
  std::vector<std::string> args;
};

// A whole number of at least 0 from argument `text`, else UsageError.
int wholeNumber(const std::string &text, const char *what);

// Seconds since `start` of the steady clock.
double secondsSince(std::chrono::steady_clock::time_point start);

int runCreate(const RoleArgs &role);
int runHold(const RoleArgs &role);
int runTry(const RoleArgs &role);
int runAwait(const RoleArgs &role);
int runRmw(const RoleArgs &role);
int runWriter(const RoleArgs &role);
int runVerify(const RoleArgs &role);
int runDump(const RoleArgs &role);

}  // namespace hosts
