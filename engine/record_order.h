// record_order.h: THE seam between record numbers and records.
//
// A RecordOrder is one order of a table's records, given by generated
// column names (f1, f2, ..., seq, id) and ending in a unique tie-break, so
// every record has one place in it. Everything that needs the rank of a
// record, the record at a rank, the record next to a position, or the
// number of records goes through here; no other file computes ranks or
// uses OFFSET or count(*) for positions.
//
// Neighbours and searches use the table database's indexes over the
// order's columns.
// Ranks, the record at a rank and counts of the orders a table can be
// opened on come from the counted order index (counted_index.h), which the
// note functions below keep in step inside every write transaction; so all
// of them are O(log n).
//
// A position is a Tuple: the values of the order's columns for one record
// (or a leading part of them). Blank values are SQL NULL and sort first.
// Filters narrow a lookup to records whose columns equal given values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_util.h"

namespace te {

// One column of an order: a generated column name, compared by bytes or,
// for composite indexes that ignore case, without case.
struct OrderColumn {
  std::string name;
  bool noCase = false;
  // The column as an SQL expression with its collation on `db`'s backend.
  std::string expression(const Connection &db) const { return noCase ? db.noCase(name) : name; }
  // The placeholder of a value compared with expression().
  std::string placeholder(const Connection &db) const {
    return noCase ? db.noCaseParameter() : "?";
  }
  // True for the record id and the physical order key, which are never
  // blank.
  bool neverBlank() const { return name == "id" || name == "seq"; }
  bool operator==(const OrderColumn &other) const = default;
};

using Tuple = std::vector<SqlValue>;

// Records whose column `column` equals `value` (blank equals blank).
struct Equality {
  std::string column;
  SqlValue value;
};
using Filter = std::vector<Equality>;

// A record found in an order: its id and its position there.
struct Located {
  int64_t id = 0;
  Tuple position;
};

// A record found in an order with more of its columns.
struct OrderedRow {
  Located at;
  std::vector<SqlValue> extra;
};

class RecordOrder {
 public:
  RecordOrder() = default;
  explicit RecordOrder(std::vector<OrderColumn> columns)
      : columns_(std::move(columns)), identity_(identityOf(columns_)) {}
  const std::vector<OrderColumn> &columns() const { return columns_; }
  // A number that two orders of this process share exactly when they have
  // the same columns: what tells orders apart where that is asked often.
  uint32_t identity() const { return identity_; }

  // The first / last record (among those the filter admits).
  std::optional<Located> first(Connection &db, const Filter &filter = {}) const;
  std::optional<Located> last(Connection &db, const Filter &filter = {}) const;
  // The first record placed strictly after / the last one placed strictly
  // before `from` (a whole position or its leading values).
  std::optional<Located> after(Connection &db, const Tuple &from, const Filter &filter = {}) const;
  std::optional<Located> before(Connection &db, const Tuple &from, const Filter &filter = {}) const;
  // first() and after() with the values of `extraColumns` (column names) as
  // the row's extra, read in the same statement.
  std::optional<OrderedRow> firstRow(Connection &db, const Filter &filter,
                                     const std::vector<std::string> &extraColumns) const;
  std::optional<OrderedRow> rowAfter(Connection &db, const Tuple &from, const Filter &filter,
                                     const std::vector<std::string> &extraColumns) const;
  // Up to `limit` records placed strictly after `from`, in the order, each
  // with the values of `extraColumns` (column names) as its `extra`, as
  // rows[0..n) of `rows`; gives n. Rows already in the vector are
  // overwritten in place, their storage reused (so a caller that keeps the
  // vector reads the next records without allocating); it grows when it
  // must and never shrinks, so rows past n are left over, not records.
  size_t following(Connection &db, const Tuple &from, size_t limit,
                   const std::vector<std::string> &extraColumns,
                   std::vector<OrderedRow> &rows) const;
  // The same for the records placed strictly before `from`, nearest first.
  size_t preceding(Connection &db, const Tuple &from, size_t limit,
                   const std::vector<std::string> &extraColumns,
                   std::vector<OrderedRow> &rows) const;
  // The 1-based number of record `at` (an existing record, at its current
  // position): one more than the records placed before it.
  int64_t rankOf(Connection &db, const Located &at) const;
  // Record number n (1-based); nothing when n is out of range. `counted`,
  // when given, is set to whether the counted index found it (else an SQL
  // count did).
  std::optional<Located> atRank(Connection &db, int64_t n, bool *counted = nullptr) const;
  // The same with the values of `extraColumns` as the row's extra, read in
  // the same statement as its position when the counted index finds it
  // (else the extra is left empty).
  std::optional<OrderedRow> rowAtRank(Connection &db, int64_t n,
                                      const std::vector<std::string> &extraColumns,
                                      bool *counted = nullptr) const;
  // The position of record `id`; nothing when there is no such record.
  std::optional<Tuple> positionOf(Connection &db, int64_t id) const;
  // The position of a record given its id, physical key and field values
  // (by field, from index 0) as they are stored: what positionOf reads,
  // without reading.
  Tuple positionFrom(int64_t id, const std::string &seq, const std::vector<SqlValue> &fields) const;
  // " ORDER BY" the order's columns, going forward, on `db`'s backend.
  std::string orderClause(const Connection &db) const;
  // Calls `visit` with the id of every record, in the order.
  void eachId(Connection &db, const std::function<void(int64_t)> &visit) const;
  // Calls `visit` with every record whose id is above `above`, in the
  // order, with its position.
  void eachAbove(Connection &db, int64_t above,
                 const std::function<void(const Located &)> &visit) const;

  // A statement that selects records of the order with more columns: its
  // text, and where each further value comes from: its own column of the
  // statement, or (negative: -1 - i) the position's value i.
  struct RowsStatement {
    std::string sql;
    std::vector<int> source;
  };

 private:
  // firstRow()'s statement for a filter's columns and the extra columns,
  // built once: a search repeated with other values builds no SQL.
  struct FirstRowStatement {
    std::vector<std::string> filterColumns;
    std::vector<bool> blank;  // which of the filter's values are blank
    std::vector<std::string> extraColumns;
    RowsStatement statement;
  };
  const RowsStatement &firstRowStatement(const Connection &db, const Filter &filter,
                                         const std::vector<std::string> &extraColumns) const;

  // The identity of the orders of `columns`: given out in turn the first
  // time they are asked for (0 for no columns).
  static uint32_t identityOf(const std::vector<OrderColumn> &columns);

  std::vector<OrderColumn> columns_;
  uint32_t identity_ = 0;
  mutable std::vector<FirstRowStatement> firstRows_;
};

// The number of records of the table.
int64_t countRecords(Connection &db);
// True when the table holds at least one record.
bool hasRecords(Connection &db);

// Told inside the write transaction, so the counted order index follows in
// the same transaction: after record `id` was added, and after it was
// changed in the columns `changed` (generated names such as "f2"; only the
// orders over one of them can have moved it), both with its physical key
// and its field values as stored now; before it is deleted; and after the
// table's indexes were rebuilt. Inside a write batch an added record takes
// its place when the counted index is next used (counted_index.h).
void noteRecordAdded(Connection &db, int64_t id, const std::string &seq,
                     const std::vector<SqlValue> &fields);
void noteRecordChanged(Connection &db, int64_t id, const std::vector<std::string> &changed,
                       const std::string &seq, const std::vector<SqlValue> &fields);
void noteRecordRemoving(Connection &db, int64_t id);
void noteIndexesRebuilt(Connection &db);
// Creates the counted order index's tables in a new table file, and checks
// that an existing file has them (throws SqlError when not).
void createRecordOrderSchema(Connection &db);
void checkRecordOrderSchema(Connection &db);

}  // namespace te
