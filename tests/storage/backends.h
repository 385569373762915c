// backends.h: the two backends of the table database as the storage tests
// use them. A backend gives new connections to a fresh store, the name of
// a table in it for tests of the connection itself, and drop() to remove
// what the test made. The file backend is an SQLite file in a temporary
// folder, which is a table's own database as it stands. On the server,
// ServerBackend gives a table named for the test alone in the test
// server's database (TABENGINE_TEST_SERVER), and ServerSchemaBackend an
// empty schema named for the test alone that every connection works in
// through its search path, as a table's own schema on the server is used;
// so tests running at once on one server never meet.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "library_fixture.h"
#include "server_database.h"
#include "sqlite_util.h"
#include "table_database.h"
#include "test_server.h"

namespace storage_test {

// A name that no other test of this program, nor any other program, uses
// on the test server: `prefix`, the process id and a counter.
inline std::string uniqueServerName(const char *prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// A table database in an SQLite file.
class FileBackend {
 public:
  static constexpr bool kServer = false;
  // A new connection to the store (busy after 200 ms of waiting).
  std::unique_ptr<te::TableDatabase> open() {
    return te::SqliteDatabase::open(dir_.file("store.db"), true, 200);
  }
  std::string table() const { return "t"; }
  void drop(te::TableDatabase &) {}
  // Lets `db` read views, which the engine's connections to table files
  // refuse (the server's always read them).
  static void allowViews(te::TableDatabase &db) {
    sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_ENABLE_VIEW, 1, nullptr);
  }

 private:
  zt::testing::TempDir dir_;
};

// A table of its own in the test server's database.
class ServerBackend {
 public:
  static constexpr bool kServer = true;
  std::unique_ptr<te::TableDatabase> open() {
    return te::openServerDatabase(zt::testing::testServer());
  }
  std::string table() const { return table_; }
  void drop(te::TableDatabase &db) { db.execute(("DROP TABLE IF EXISTS " + table_).c_str()); }
  static void allowViews(te::TableDatabase &) {}

 private:
  std::string table_ = uniqueServerName("storage_");
};

// A schema of its own on the test server, made by the first connection.
class ServerSchemaBackend {
 public:
  static constexpr bool kServer = true;
  // A new connection working in the test's schema.
  std::unique_ptr<te::TableDatabase> open() {
    std::unique_ptr<te::TableDatabase> db = te::openServerDatabase(zt::testing::testServer());
    if (!made_) {
      db->execute(("CREATE SCHEMA " + schema_).c_str());
      made_ = true;
    }
    te::Query(*db, "SELECT set_config('search_path', ?, false)").bindText(1, schema_).run();
    return db;
  }
  std::string table() const { return "t"; }
  void drop(te::TableDatabase &db) {
    if (made_) db.execute(("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE").c_str());
  }
  static void allowViews(te::TableDatabase &) {}

 private:
  std::string schema_ = uniqueServerName("storage_s");
  bool made_ = false;
};

// The names of typed tests' backends: File, Server.
class BackendNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return T::kServer ? "Server" : "File";
  }
};

}  // namespace storage_test
