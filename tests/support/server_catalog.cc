// server_catalog.cc: reading the test server's table catalog (see
// server_catalog.h).
#include "server_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "server_slots.h"

namespace zt::testing {
namespace {

// The rows of column 0 of `sql` (parameters bound), run on the server
// TABENGINE_SERVER names; none before the catalog exists. Failures are
// test failures.
std::vector<std::string> catalogRows(const char *sql, const std::vector<std::string> &parameters) {
  std::vector<std::string> rows;
  const char *server = std::getenv("TABENGINE_SERVER");
  if (!server) {
    ADD_FAILURE() << "TABENGINE_SERVER is not set";
    return rows;
  }
  try {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(connectToServer(server), PQfinish);
    ServerResult known(connection.get(), "SELECT to_regclass('tabengine.te_tables') IS NOT NULL");
    if (known.text(0) != "t") return rows;
    ServerResult result(connection.get(), sql, parameters);
    for (int row = 0; row < result.rows(); ++row) rows.push_back(result.text(row));
  } catch (const ServerError &error) {
    ADD_FAILURE() << "the server: " << error.message;
  }
  return rows;
}

}  // namespace

std::vector<std::string> serverTableNames() {
  return catalogRows("SELECT name FROM tabengine.te_tables ORDER BY name COLLATE \"C\"", {});
}

std::vector<std::string> serverFieldNames(const std::string &name) {
  const std::vector<std::string> number =
      catalogRows("SELECT number FROM tabengine.te_tables WHERE name = $1", {name});
  if (number.empty()) return {};
  // The schema's name is made from the catalog's number alone.
  const std::string schema = "te_t" + std::to_string(std::stoll(number.front()));
  const std::string sql = "SELECT name FROM " + schema + ".te_fields ORDER BY no";
  return catalogRows(sql.c_str(), {});
}

}  // namespace zt::testing
