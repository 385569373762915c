// server_sessions.cc: waiting until the server has ended a client's
// connections.
#include "server_sessions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "server_slots.h"
#include "test_server.h"

namespace zt::testing {

namespace {

// How many connections of lock client `client` the server still has. A
// server without lock clients (no session opened a table there) has none.
int connectionsOf(PGconn *server, const std::string &client) {
  ServerResult known(server, "SELECT to_regclass('tabengine.te_lock_clients') IS NOT NULL");
  if (known.text(0) != "t") return 0;
  ServerResult left(server,
                    "SELECT count(*) FROM tabengine.te_lock_clients c"
                    " JOIN pg_catalog.pg_stat_activity a ON a.pid = c.pid WHERE c.client = $1",
                    {client});
  return std::atoi(left.text(0).c_str());
}

}  // namespace

bool awaitClientGoneFromServer(const std::string &client, std::chrono::milliseconds patience) {
  const char *server = std::getenv("TABENGINE_SERVER");
  if (!testsOnServer() || !server) return true;
  try {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(connectToServer(server), PQfinish);
    for (auto end = std::chrono::steady_clock::now() + patience;;) {
      if (connectionsOf(connection.get(), client) == 0) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
  } catch (const ServerError &error) {
    ADD_FAILURE() << "the server: " << error.message;
    return false;
  }
}

}  // namespace zt::testing
