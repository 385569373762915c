// catalog.h: a table's fields and indexes as te_fields and te_indexes hold
// them, the orders they give, and the schema of a new table.
//
// Index numbers: 0 is the primary key (fields 1..keyCount); a field number
// is a single-field secondary index on that field; a number above the
// field count is a composite index defined by operation 79. A composite is
// kept up to date (maintained) once operation 42 has added it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "field_types.h"
#include "record_order.h"
#include "sqlite_util.h"

namespace te {

// Field and index names hold 1 to 25 characters.
inline constexpr size_t kMaxNameLength = 25;

struct FieldDef {
  std::string name;
  FieldType type;
  bool operator==(const FieldDef &) const = default;
};

struct IndexDef {
  int16_t no = 0;
  std::string name;             // composite: its label; single field: ""
  std::vector<int16_t> fields;  // field numbers from 1, in index order
  bool caseSensitive = true;
  bool maintained = true;
  bool operator==(const IndexDef &) const = default;
};

struct Catalog {
  std::vector<FieldDef> fields;
  int keyCount = 0;                         // 0: the table has no primary key
  std::map<int16_t, IndexDef> secondaries;  // single-field and composite indexes
  bool operator==(const Catalog &) const = default;

  int fieldCount() const { return static_cast<int>(fields.size()); }
  bool keyed() const { return keyCount > 0; }
  // Field `no`, counted from 1 (the caller checks the range).
  const FieldDef &field(int no) const { return fields[static_cast<size_t>(no - 1)]; }
  bool validField(int no) const { return no >= 1 && no <= fieldCount(); }
  // The generated column of field `no`: "f<no>".
  static std::string column(int no) { return "f" + std::to_string(no); }
  // "f1, f2, ..., fn".
  std::string columnList() const;

  // Key order (key fields, then id) for a keyed table, physical order (seq)
  // otherwise.
  std::vector<OrderColumn> primaryOrder() const;
  // The order of a secondary index: its fields, then the primary order.
  std::vector<OrderColumn> secondaryOrder(const IndexDef &index) const;
  // The order of a table opened on index `indexNo` (0: primary order);
  // nothing when there is no such maintained index.
  std::optional<std::vector<OrderColumn>> openOrder(int indexNo) const;
  // True when field `no` is a key field or a field of a secondary index
  // (maintained or not): a change of its value may move the record in an
  // order.
  bool ordersBy(int no) const;
};

struct TableInfo {
  std::string identity;
  Catalog catalog;
};

// Reads the table's identity, fields and indexes and checks that the file
// is one of this engine's tables; a damaged or foreign file throws
// EngineError(6). Other SQLite failures (busy, I/O) throw SqlError.
TableInfo readTableInfo(Connection &db);
// The page size of new table files, in bytes. Every write logs whole pages
// to the write-ahead log, and a record write changes a handful of pages
// (the record, each SQLite index, the counted index's blocks and members,
// its change log, the change counter), so small pages keep the log small;
// files made with other page sizes work all the same.
constexpr int kNewTablePageSize = 1024;
// Gives an empty database the page size of new tables. Call before the
// first transaction on it (SQLite fixes the page size with the first
// write).
void setNewTablePageSize(Connection &db);
// Creates every table of a new table's schema in an empty database.
void createTableSchema(Connection &db, const std::vector<FieldDef> &fields,
                       const std::string &identity);
// Stores `after` as the table's index catalog and rebuilds SQLite's indexes
// to match it (dropping those of `before`), inside the caller's
// transaction.
void storeIndexes(Connection &db, const Catalog &before, const Catalog &after);

}  // namespace te
