# The tests that run a second time with their tables on the test server
# (ctest's `server:` tests, label `server`): for each test program, a gtest
# filter of the tests enabled there. The server side of the engine is
# being built: a test is enabled once it passes on the server. A program
# without a filter here does not run on the server. Tests about the table
# files as such skip there on their own (SKIP_ON_SERVER).

# The switch itself.
set(SERVER_TESTS_server_switch "*")

# The library's end-to-end tests (the two about the .db/.px files skip
# there on their own).
set(SERVER_TESTS_end_to_end "*")

# The engine's own tests, but for those the server does not pass yet.
# About the table files as such: the write-ahead log, table names as file
# paths, damaged or older-layout files, the file claim of a life-cycle operation, the journal modes of a
# table in use.
set(SERVER_TESTS_engine "*-MultiHeldSnapshot.AnIdleReaderLetsTheWritersLogStartAgain:\
single_save_sync.FailedSyncOfTheLogIsReported:\
single_tables.TableNamesAreAnyPathTheFileSystemTakes:single_tables.ADamagedOrForeignTableFileGives6:\
single_older_blocks.*:Claims/MultiLifecycleClaim.*:\
Journals/MultiTableInUse.*:*OlderFile:Damages/single_damaged_order.*")

# The engine's operations under the server's faults (a statement that
# fails, a connection cut); the loops of SQLite's file faults skip there.
set(SERVER_TESTS_engine_faults "*_server")

# The mishaps of killed processes (their life-cycle operations and their
# locks); those of the table's files and the disk under them (a full or
# read-only disk, NAME.db or NAME.lck moved or replaced, the lock table's
# mutex in NAME.lck) skip there on their own.
set(SERVER_TESTS_mishaps "*")

# The stress tests, kill rounds included (their tables' soundness is the
# engine's own check there); the ones about file modes and the liveness
# file's bytes skip there on their own.
set(SERVER_TESTS_stress "*")

# zamtab's commands on server tables. The ones about table files as such
# (the .px stamp and SQLite's storage index damaged and repaired, the
# files listed, completion from the folder's files, a dead session's
# entries in the lock file, SQL in SQLite's own dialect) skip there on
# their own.
set(SERVER_TESTS_tools "*")
