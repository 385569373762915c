// test_server.h: the throwaway PostgreSQL server that scripts/test starts
// for the tests (scripts/pg_cluster): its libpq connection string from
// TABENGINE_TEST_SERVER, and a skip for the tests that need it when a
// plain ctest runs without one.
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

}  // namespace zt::testing

// Skips the current test when no test server is set, saying why.
#define SKIP_WITHOUT_TEST_SERVER()                                                       \
  do {                                                                                   \
    if (zt::testing::testServer().empty())                                               \
      GTEST_SKIP() << "TABENGINE_TEST_SERVER is not set (scripts/test starts a server)"; \
  } while (0)
