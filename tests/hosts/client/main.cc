// main.cc: the host client, a program the host checks run on each client
// host to play one role there through the engine (its tables on the
// server that TABENGINE_SERVER names, which it never prints):
//
//   host_client NAME ROLE ARGS...
//
// NAME is the session's client name, the one other sessions are told
// holds a lock. The roles and their arguments are listed below (kRoles).
// Exit 0 when the role did what it was to do, 1 when not (or on an engine
// failure, printed with the engine's result text), 2 for a bad command
// line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_calls.h"
#include "roles.h"
#include "tabengine.h"

namespace hosts {

int wholeNumber(const std::string &text, const char *what) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(std::string(what) + " must be a whole number, not '" + text + "'");
  return std::stoi(text);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

struct Role {
  const char *name;
  const char *arguments;
  int (*run)(const RoleArgs &);
};

constexpr Role kRoles[] = {
    {"create", "TABLE counters RECORDS | TABLE tagged", runCreate},
    {"hold",
     "TABLE record:ID|table:TYPE|batch   (until SIGTERM; SIGUSR1 writes the held record again)",
     runHold},
    {"try", "TABLE record:ID|table:TYPE|batch", runTry},
    {"await", "TABLE record:ID|table:TYPE|batch SECONDS", runAwait},
    {"rmw", "TABLE SECONDS", runRmw},
    {"writer", "TABLE TAG LOG SECONDS", runWriter},
    {"verify", "TABLE LOG...", runVerify},
    {"dump", "TABLE", runDump},
};

int usage(const std::string &why) {
  std::fprintf(stderr, "host_client: %s\nusage: host_client NAME ROLE ARGS...\n", why.c_str());
  for (const Role &role : kRoles) std::fprintf(stderr, "  %s %s\n", role.name, role.arguments);
  return 2;
}

// Runs `role` in a session named `client`, ending the session after it.
int play(const Role &role, const RoleArgs &args) {
  hosts::require(te_session_start(args.client.c_str(), TE_SHARE_SHARED), "starting a session");
  const int code = role.run(args);
  std::fflush(stdout);
  te_session_end();
  return code;
}

}  // namespace
}  // namespace hosts

int main(int argc, char **argv) {
  using namespace hosts;
  if (argc < 3) return usage("a client name and a role are needed");
  if (!std::getenv("TABENGINE_SERVER")) return usage("TABENGINE_SERVER must name the server");
  const std::string name = argv[2];
  for (const Role &role : kRoles) {
    if (name != role.name) continue;
    try {
      return play(role, {argv[1], {argv + 3, argv + argc}});
    } catch (const UsageError &bad) {
      return usage(name + ": " + bad.what());
    } catch (const std::exception &failure) {
      std::fprintf(stderr, "host_client %s: %s\n", name.c_str(), failure.what());
      return 1;
    }
  }
  return usage("no role '" + name + "'");
}
