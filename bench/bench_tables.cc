// bench_tables.cc: building and checking the benchmarks' tables.
//
// A table of a million records is not built one engine write at a time:
// the engine creates the table, its record rows are inserted in one SQLite
// transaction, and then the engine's own primary-key rebuild (te_index_add)
// builds SQLite's index, the counted order index and the stamp from them.
// The result is kept under the build folder with a marker file written
// last, and used again while the engine opens it and finds every record
// and the marker names the file layout (page size and tables) the engine
// gives new tables now: a table of an older layout is built again.
#include "bench_tables.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>

#include "picker.h"
#include "tabengine.h"

#ifndef ZAMTABLE_BENCH_DATA
#define ZAMTABLE_BENCH_DATA "bench-data"
#endif

namespace bench {

namespace {

void check(int16_t code, const char *what) {
  if (code != 0) throw std::runtime_error(std::string(what) + " gave " + std::to_string(code));
}

void checkSql(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

std::string tablePath(const std::string &name) {
  std::filesystem::create_directories(ZAMTABLE_BENCH_DATA);
  return std::string(ZAMTABLE_BENCH_DATA) + "/" + name;
}

// The engine's physical order keys: 8 bytes big-endian, 2^32 + k * 2^24.
std::string physicalKey(int64_t k) {
  uint64_t value = (uint64_t{1} << 32) + static_cast<uint64_t>(k) * (uint64_t{1} << 24);
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8) key[static_cast<size_t>(i)] = static_cast<char>(value);
  return key;
}

// The layout of table file `dbPath`: its page size and the definitions of
// its tables.
std::string fileLayout(const std::string &dbPath) {
  sqlite3 *db = nullptr;
  std::string layout;
  sqlite3_stmt *query = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT page_size FROM pragma_page_size()) || ' ' || "
                         "group_concat(sql, '; ') FROM "
                         "(SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name)",
                         -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0))
    layout = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
  sqlite3_finalize(query);
  sqlite3_close(db);
  return layout;
}

// The marker of a built table of `records` records: their number and the
// layout of a table the engine creates now with the same fields.
const std::string &builtMarker(int64_t records) {
  static std::map<int64_t, std::string> markers;
  std::string &marker = markers[records];
  if (!marker.empty()) return marker;
  std::string probe = tablePath("layout_probe");
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  te_table_delete(probe.c_str());
  check(te_table_create(probe.c_str(), 3, kFieldNames, kFieldTypes), "te_table_create");
  marker = std::to_string(records) + "\n" + fileLayout(probe + ".db") + "\n";
  te_table_delete(probe.c_str());
  te_session_end();
  return marker;
}

bool markedBuilt(const std::string &path, int64_t records) {
  std::ifstream file(path + ".built");
  std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return file.is_open() && kept == builtMarker(records);
}

// True when the table is marked built in the layout of new tables and the
// engine finds its records where they belong.
bool tableValid(const std::string &path, int64_t records) {
  return markedBuilt(path, records) && engineFindsRecords(path, records);
}

void insertRows(const std::string &path, int64_t records) {
  sqlite3 *db = nullptr;
  checkSql(sqlite3_open((path + ".db").c_str(), &db), db, "open");
  checkSql(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt *insert = nullptr;
  checkSql(
      sqlite3_prepare_v2(db, "INSERT INTO te_records(id, seq, f1, f2, f3) VALUES(?, ?, ?, ?, ?)",
                         -1, &insert, nullptr),
      db, "prepare");
  for (int64_t k = 1; k <= records; ++k) {
    std::string key = physicalKey(k), code = codeOf(k), name = "name " + std::to_string(k % 977);
    sqlite3_bind_int64(insert, 1, k);
    sqlite3_bind_blob(insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 5, static_cast<double>(k) / 4);
    checkSql(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  checkSql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

void buildTable(const std::string &path, int64_t records) {
  std::filesystem::remove(path + ".built");
  std::fprintf(stderr, "building the table of %lld records in %s ...\n",
               static_cast<long long>(records), path.c_str());
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  te_table_delete(path.c_str());
  check(te_table_create(path.c_str(), 3, kFieldNames, kFieldTypes), "te_table_create");
  te_session_end();
  insertRows(path, records);
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  int16_t key[] = {1};
  check(te_index_add(path.c_str(), 1, key, TE_INDEX_PRIMARY), "te_index_add");
  te_session_end();
  std::ofstream(path + ".built") << builtMarker(records);
}

}  // namespace

std::string codeOf(int64_t k) {
  char code[16];
  std::snprintf(code, sizeof code, "k%09lld", static_cast<long long>(k));
  return code;
}

bool engineFindsRecords(const std::string &table, int64_t records) {
  if (te_session_start("BENCH", TE_SHARE_SHARED) != 0) return false;
  uint16_t handle = 0, buffer = 0;
  int32_t count = 0;
  bool valid = te_table_open(table.c_str(), &handle, 0, 0) == 0 &&
               te_record_count(handle, &count) == 0 && count == records &&
               te_buffer_open(handle, &buffer) == 0;
  Picker pick(1);
  for (int i = 0; valid && i < 40; ++i) {
    int64_t k = i == 0 ? 1 : i == 1 ? records : pick.next(records);
    std::string key = codeOf(k);
    char code[13] = {};
    int32_t number = 0;
    valid = te_goto_number(handle, static_cast<int32_t>(k)) == 0 &&
            te_record_get(handle, buffer) == 0 && te_get_alpha(buffer, 1, sizeof code, code) == 0 &&
            key == code && te_put_alpha(buffer, 1, key.c_str()) == 0 &&
            te_search_key(handle, buffer, 1, TE_SEARCH_FIRST) == 0 &&
            te_record_number(handle, &number) == 0 && number == k;
  }
  te_session_end();
  return valid;
}

std::string keyedTable(int64_t records) {
  std::string path = tablePath("keyed_" + std::to_string(records));
  if (!tableValid(path, records)) buildTable(path, records);
  if (!tableValid(path, records)) throw std::runtime_error("the built table is not valid: " + path);
  return path;
}

namespace {

// The copy of the keyed table of `records` named `kind`_`records`, made once
// per run; `change`, when given, is done to it by name in the copying
// session.
std::string copyOnce(const std::string &kind, int64_t records,
                     const std::function<void(const std::string &)> &change) {
  static std::map<std::string, std::string> made;
  std::string name = kind + "_" + std::to_string(records);
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  std::string source = keyedTable(records);
  std::string path = tablePath(name);
  check(te_session_start("BENCH", TE_SHARE_SHARED), "te_session_start");
  check(te_table_copy(source.c_str(), path.c_str()), "te_table_copy");
  if (change) change(path);
  te_session_end();
  return made[name] = path;
}

}  // namespace

std::string scratchTable(int64_t records) {
  return copyOnce("scratch", records, nullptr);
}

std::string indexedTable(int64_t records) {
  return copyOnce("indexed", records, [](const std::string &path) {
    int16_t name[] = {2};
    check(te_index_add(path.c_str(), 1, name, TE_INDEX_SECONDARY), "te_index_add");
  });
}

std::string plainSqliteTable(int64_t records) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(records);
  if (found != made.end()) return found->second;
  std::string source = keyedTable(records) + ".db";
  std::string path = tablePath("plain_" + std::to_string(records)) + ".sqlite";
  for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3 *db = nullptr;
  checkSql(sqlite3_open(path.c_str(), &db), db, "open");
  checkSql(sqlite3_exec(db,
                        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                        "CREATE TABLE plain(code TEXT PRIMARY KEY, name TEXT, amount REAL)",
                        nullptr, nullptr, nullptr),
           db, "create");
  sqlite3_stmt *attach = nullptr;
  checkSql(sqlite3_prepare_v2(db, "ATTACH ? AS source", -1, &attach, nullptr), db, "prepare");
  sqlite3_bind_text(attach, 1, source.c_str(), -1, SQLITE_TRANSIENT);
  checkSql(sqlite3_step(attach), db, "attach");
  sqlite3_finalize(attach);
  checkSql(sqlite3_exec(db,
                        "INSERT INTO plain SELECT f1, f2, f3 FROM source.te_records ORDER BY f1;"
                        "DETACH source",
                        nullptr, nullptr, nullptr),
           db, "copy");
  sqlite3_close(db);
  return made[records] = path;
}

int64_t fileBytes(const std::string &path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

PrimaryKeyLookup::PrimaryKeyLookup(const std::string &table) {
  checkSql(sqlite3_open_v2((table + ".db").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_,
           "open");
  checkSql(sqlite3_prepare_v2(db_, "SELECT f1, f2, f3 FROM te_records WHERE id = ?", -1, &lookup_,
                              nullptr),
           db_, "prepare");
}

PrimaryKeyLookup::~PrimaryKeyLookup() {
  sqlite3_finalize(lookup_);
  sqlite3_close(db_);
}

double PrimaryKeyLookup::read(int64_t id) {
  sqlite3_bind_int64(lookup_, 1, id);
  double amount = sqlite3_step(lookup_) == SQLITE_ROW ? sqlite3_column_double(lookup_, 2) : 0;
  sqlite3_reset(lookup_);
  return amount;
}

double peakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
