// server_switch.h: runs a test program's engine sessions on the test
// server instead of table files.
//
// With TABENGINE_TEST_ON_SERVER=1, before the first test the program takes
// one of the test server's slot databases (made by scripts/pg_cluster) for
// itself and sets TABENGINE_SERVER to the test server's connection string
// naming that database, so every engine session it or its forked children
// start keeps its tables there. Table names on a server are the names as
// given (a bare "ORDERS" from two folders is one table), so programs
// running at the same time each get a database of their own, and each test
// starts on an empty one. Without a test server every test skips, saying
// why.
#pragma once

namespace zt::testing {

// Registers the switch with gtest when TABENGINE_TEST_ON_SERVER=1; does
// nothing otherwise. Call after InitGoogleTest and before RUN_ALL_TESTS.
// The server is reached only when the tests run (not when they are
// listed). A server that cannot be reached or has no slot database fails
// the program's tests with libpq's message; the connection string is never
// printed.
void enterServerSwitch();

}  // namespace zt::testing
