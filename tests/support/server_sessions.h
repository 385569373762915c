// server_sessions.h: waiting for the server to end the sessions of a
// client process that was killed.
//
// A killed process's table and record locks on the server end with its
// connection, which the server closes as soon as it notices the socket
// gone: a moment after the process died, not at once as the kernel lets go
// of a dead process's file locks. A test that kills a lock holder and
// then expects its locks gone waits for that moment first.
#pragma once

#include <chrono>
#include <string>

namespace zt::testing {

// When this test program's tables live on the server (testsOnServer()),
// waits until no connection of lock client `client` is left on the server
// that TABENGINE_SERVER names, for up to `patience`; true once none is
// left (at once when the tables are files). Failures to reach the server
// are test failures.
bool awaitClientGoneFromServer(const std::string &client,
                               std::chrono::milliseconds patience = std::chrono::seconds{30});

}  // namespace zt::testing
