// server_catalog.h: what the test server's catalog holds for this test
// program's tables (TABENGINE_SERVER's database), read directly with libpq
// so that a test can see how the engine stored a table's names there, as
// it reads a table file on files.
#pragma once

#include <string>
#include <vector>

namespace zt::testing {

// The names of the tables the server's catalog holds, in byte order; none
// before the first table was made. Failures to reach the server are test
// failures (and give none).
std::vector<std::string> serverTableNames();

// The field names that table `name` keeps on the server, in field order;
// none when the catalog has no such table. Failures as above.
std::vector<std::string> serverFieldNames(const std::string &name);

}  // namespace zt::testing
