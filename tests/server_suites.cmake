# The tests that run a second time with their tables on the test server
# (ctest's `server:` tests, label `server`): for each test program, a gtest
# filter of the tests enabled there. The server side of the engine is
# being built: a test is enabled once it passes on the server. A program
# without a filter here does not run on the server. Tests about the table
# files as such skip there on their own (SKIP_ON_SERVER).

# The switch itself.
set(SERVER_TESTS_server_switch "*")

# The library's end-to-end tests, but for two the server does not pass
# yet: PDXINDEXQUERY does not find a server table, and a write that meets
# another session's lock gives "Table is locked" at once instead of waiting
# its turn.
set(SERVER_TESTS_end_to_end
  "*-TablesOpenEndToEnd.IndexQueryKnowsOnlyTheIndexesThatExist:LockedCounters.EveryReportedUpdateIsStoredOnceAndNoStoredOneFails")
