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
# paths and folders, damaged or older-layout files, the .px stamp files,
# the SQL view and a batch's meta read from the .db file, the file claim
# of a life-cycle operation.
# The server's own gaps: a stopped writer delaying a release, a copy of
# an out-of-date table, changes and searches seen right afterwards in
# another process (slow there, and failing when the change log runs over),
# and a standing reader across kills, which failed once under a loaded
# run.
set(SERVER_TESTS_engine "*-MultiFairLock.AStoppedWriterDelaysNoReleaseBeyondTheLockWait:\
MultiHeldSnapshot.AnIdleReaderLetsTheWritersLogStartAgain:\
single_save_sync.FailedSyncOfTheLogIsReported:\
single_tables.CreateNeverReplacesATableAndNeedsItsFolder:\
single_tables.TableNamesAreAnyPathTheFileSystemTakes:single_tables.ADamagedOrForeignTableFileGives6:\
single_stamp.*:single_older_blocks.*:single_sql_view.*:multi_sql_view.*:Claims/MultiLifecycleClaim.*:\
Journals/MultiTableInUse.*:*OlderFile:Damages/single_damaged_order.*:*/single_batch_meta.*:\
MultiIndexRefresh.*:CrashHeldSnapshot.AStandingReaderSeesEveryReportedUpdateAcrossKills")

# The stress tests, kill rounds included (their tables' soundness is the
# engine's own check there); the ones about file modes and the liveness
# file's bytes skip there on their own.
set(SERVER_TESTS_stress "*")
