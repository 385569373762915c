// test_server.h: the throwaway PostgreSQL server that scripts/test starts
// for the tests (scripts/pg_cluster): its libpq connection string from
// TABENGINE_TEST_SERVER, a skip for the tests that need it when a plain
// ctest runs without one, and the switch that runs a test program's
// engine sessions on it (TABENGINE_TEST_ON_SERVER=1, see server_switch.h)
// with a skip for the tests about table files as such.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zt::testing {

// The connection string of the test server, "" when none is set.
inline std::string testServer() {
  const char *server = std::getenv("TABENGINE_TEST_SERVER");
  return server ? server : "";
}

// True when this test program runs its engine sessions on the test server
// (TABENGINE_TEST_ON_SERVER=1): every table the tests name lives there.
inline bool testsOnServer() {
  const char *on = std::getenv("TABENGINE_TEST_ON_SERVER");
  return on && std::string(on) == "1";
}

}  // namespace zt::testing

// Skips the current test when no test server is set, saying why.
#define SKIP_WITHOUT_TEST_SERVER()                                                       \
  do {                                                                                   \
    if (zt::testing::testServer().empty())                                               \
      GTEST_SKIP() << "TABENGINE_TEST_SERVER is not set (scripts/test starts a server)"; \
  } while (0)

// Skips the current test when the tables live on the server: it is about
// the table files as such (`why` says which part of them), which a server
// table does not have.
#define SKIP_ON_SERVER(why)                                                  \
  do {                                                                       \
    if (zt::testing::testsOnServer())                                        \
      GTEST_SKIP() << "about table files, not run on the server: " << (why); \
  } while (0)
