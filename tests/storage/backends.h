// backends.h: the two backends of the table database as the storage tests
// use them: a fresh store that several connections open, and a table in it
// named for the test alone. The file backend is an SQLite file in a
// temporary folder; the server backend a table in the test server's
// database (TABENGINE_TEST_SERVER), dropped when the test ends, so that
// tests running at once on one server never meet.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "library_fixture.h"
#include "server_database.h"
#include "sqlite_util.h"
#include "test_server.h"

namespace storage_test {

// A table database in an SQLite file.
class FileBackend {
 public:
  static constexpr bool kServer = false;
  // A new connection to the store (busy after 200 ms of waiting).
  std::unique_ptr<te::TableDatabase> open() {
    return te::SqliteDatabase::open(dir_.file("store.db"), true, 200);
  }
  std::string table() const { return "t"; }
  void dropTable(te::TableDatabase &) {}

 private:
  zt::testing::TempDir dir_;
};

// A table database on the test server.
class ServerBackend {
 public:
  static constexpr bool kServer = true;
  std::unique_ptr<te::TableDatabase> open() {
    return te::openServerDatabase(zt::testing::testServer());
  }
  std::string table() const { return table_; }
  void dropTable(te::TableDatabase &db) { db.execute(("DROP TABLE IF EXISTS " + table_).c_str()); }

 private:
  static int next() {
    static std::atomic<int> counter{0};
    return ++counter;
  }
  std::string table_ = "storage_" + std::to_string(::getpid()) + "_" + std::to_string(next());
};

}  // namespace storage_test
