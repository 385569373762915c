// bench_tables.h: the keyed tables the benchmarks read, built once and
// kept under the build folder between runs, and the prepared SQLite
// primary-key lookup that is the benchmarks' unit of cost.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace bench {

// Field 1 CODE A12 (the primary key, "k" and 9 digits), field 2 NAME A20,
// field 3 AMOUNT N; record k (1-based, in key order) has code "k" + k.
#pragma pack(push, 1)
struct Image {
  char code[13];
  char name[21];
  double amount;
};
#pragma pack(pop)

inline constexpr const char *kFieldNames[] = {"CODE", "NAME", "AMOUNT"};
inline constexpr const char *kFieldTypes[] = {"A12", "A20", "N"};

// The key of record k.
std::string codeOf(int64_t k);

// True when the engine opens table `table` and finds `records` records,
// record k at number k and by its key for k in a sample (the first, the
// last and some between). Runs a session of its own.
bool engineFindsRecords(const std::string &table, int64_t records);
// The table of `records` records (path without extension), built when the
// kept one is missing or not valid. Call with no engine session running.
std::string keyedTable(int64_t records);
// A copy of it for benchmarks that write, made once per run and size.
std::string scratchTable(int64_t records);
// A copy of it with a secondary index on NAME, made once per run and size.
std::string indexedTable(int64_t records);
// A plain SQLite file (path with extension) holding the same rows in
// `plain(code TEXT PRIMARY KEY, name TEXT, amount REAL)`, made once per run
// and size, in the write-ahead log with synchronous NORMAL (the engine's
// journal and durability).
std::string plainSqliteTable(int64_t records);
// The size of a file in bytes (0 when it is missing).
int64_t fileBytes(const std::string &path);

// A read-only SQLite connection to a table's file with the unit's
// statement prepared: one record's fields by id (ids are 1..records).
class PrimaryKeyLookup {
 public:
  explicit PrimaryKeyLookup(const std::string &table);
  ~PrimaryKeyLookup();
  PrimaryKeyLookup(const PrimaryKeyLookup &) = delete;
  PrimaryKeyLookup &operator=(const PrimaryKeyLookup &) = delete;
  // Reads record `id`; gives its AMOUNT.
  double read(int64_t id);
  sqlite3 *db() const { return db_; }

 private:
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *lookup_ = nullptr;
};

// The peak resident memory of this process so far, in MiB.
double peakMemoryMiB();

}  // namespace bench
