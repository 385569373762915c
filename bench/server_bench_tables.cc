// server_bench_tables.cc: building and checking the server benchmark's
// tables.
//
// A table of a million records is not built one engine write at a time
// over the network: the engine creates the table, one server transaction
// fills its record rows from generate_series (the ids, physical keys and
// field values the file benchmark's tables hold), and the engine's own
// primary-key rebuild (te_index_add) builds the server's index, the
// counted order index and the stamp from them. A kept table is used again
// while its tables are laid out as a table the engine creates now and the
// engine finds its records by number and by key.
#include "server_bench_tables.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "bench_tables.h"
#include "engine_settings.h"
#include "server_tables.h"
#include "tabengine.h"

namespace bench {

namespace {

void check(int16_t code, const char *what) {
  if (code != 0) throw std::runtime_error(std::string(what) + " gave " + std::to_string(code));
}

// The engine's name of the keyed table of `records` records.
std::string keyedName(int64_t records) {
  return "bench_keyed_" + std::to_string(records);
}

// A connection to the server working in the schema of the table named
// `name`; null when there is no such table.
std::unique_ptr<te::Connection> connectToTable(const std::string &name) {
  std::unique_ptr<te::Connection> db =
      te::connectToServerCatalog(te::EngineSettings::fromEnvironment());
  std::optional<int32_t> number = te::serverTableNumber(*db, name);
  if (!number) return nullptr;
  te::useTableSchema(*db, *number, false);
  return db;
}

// The layout of the tables of the table named `name`: their columns with
// their types and their indexes, "" when there is no such table.
std::string tableLayout(const std::string &name) {
  std::unique_ptr<te::Connection> db = connectToTable(name);
  if (!db) return "";
  te::Query layout(*db,
                   "SELECT string_agg(part, '; ' ORDER BY part) FROM ("
                   "SELECT table_name || '.' || column_name || ' ' || data_type || "
                   "coalesce(' ' || collation_name, '') AS part FROM information_schema.columns "
                   "WHERE table_schema = current_schema() UNION ALL "
                   "SELECT replace(indexdef, schemaname || '.', '') FROM pg_indexes "
                   "WHERE schemaname = current_schema()) AS parts");
  return layout.next() ? layout.text(0) : "";
}

// The layout of a table the engine creates now with the benchmark's fields.
const std::string &newTableLayout() {
  static const std::string layout = [] {
    const char *probe = "bench_layout_probe";
    check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
    te_table_delete(probe);
    check(te_table_create(probe, 3, kFieldNames, kFieldTypes), "te_table_create");
    int16_t key[] = {1};
    check(te_index_add(probe, 1, key, TE_INDEX_PRIMARY), "te_index_add");
    te_session_end();
    std::string made = tableLayout(probe);
    check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
    te_table_delete(probe);
    te_session_end();
    return made;
  }();
  return layout;
}

bool tableValid(const std::string &name, int64_t records) {
  return tableLayout(name) == newTableLayout() && engineFindsRecords(name, records);
}

// Fills the empty table `name` with records 1..records in one server
// transaction, taking the table offline for it.
void insertRows(const std::string &name, int64_t records) {
  std::unique_ptr<te::Connection> db = connectToTable(name);
  if (!db) throw std::runtime_error("the new table " + name + " is not on the server");
  te::Transaction fill(*db, te::TxKind::Write);
  std::optional<int32_t> number = te::serverTableNumber(*db, name);
  if (!number || te::takeTableOffline(*db, *number, std::chrono::seconds(10)) != 0)
    throw std::runtime_error("the new table " + name + " is in use");
  // Physical keys as the engine gives them in order: 8 bytes big-endian,
  // 2^32 + k * 2^24.
  te::Query(*db,
            "INSERT INTO te_records(id, seq, f1, f2, f3) SELECT k, "
            "decode(lpad(to_hex(4294967296 + k * 16777216), 16, '0'), 'hex'), "
            "'k' || lpad(k::text, 9, '0'), 'name ' || (k % 977), k / 4.0 "
            "FROM generate_series(1, CAST(? AS bigint)) AS k")
      .bindInteger(1, records)
      .run();
  fill.commit();
  db->execute("ANALYZE te_records");
}

void buildTable(const std::string &name, int64_t records) {
  std::printf("Building %s on the server ...\n", name.c_str());
  std::fflush(stdout);
  auto started = std::chrono::steady_clock::now();
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  te_table_delete(name.c_str());
  check(te_table_create(name.c_str(), 3, kFieldNames, kFieldTypes), "te_table_create");
  te_session_end();
  insertRows(name, records);
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  int16_t key[] = {1};
  check(te_index_add(name.c_str(), 1, key, TE_INDEX_PRIMARY), "te_index_add");
  te_session_end();
  std::printf("Built %s in %.1f s\n", name.c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::fflush(stdout);
}

}  // namespace

std::string serverKeyedTable(int64_t records) {
  std::string name = keyedName(records);
  if (!tableValid(name, records)) buildTable(name, records);
  if (!tableValid(name, records)) throw std::runtime_error("the built table is not valid: " + name);
  return name;
}

std::string serverScratchTable(int64_t records) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(records);
  if (found != made.end()) return found->second;
  std::string source = serverKeyedTable(records);
  std::string name = "bench_scratch_" + std::to_string(records);
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  int16_t copied = te_table_copy(source.c_str(), name.c_str());
  te_session_end();
  check(copied, "te_table_copy");
  return made[records] = name;
}

}  // namespace bench
