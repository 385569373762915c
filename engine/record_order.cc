// record_order.cc: the seam between record numbers and records: ordered
// lookups with LIMIT 1 over SQLite's indexes for neighbours and searches,
// the counted order index for ranks and counts (and SQL counts of the
// records placed before a position for an order nobody can open).
//
// "Strictly after a position" is split into levels: a record is after
// (v1..vk) when it equals v1..v(j-1) and is past vj, for some j. Each level
// is one index range, so blank values (NULL, first in every order) get
// their own exact conditions instead of SQL's three-valued comparisons.
#include "record_order.h"

#include <algorithm>
#include <mutex>

#include "counted_index.h"
#include "engine_error.h"
#include "order_blocks.h"

namespace te {

namespace {

enum class Direction : uint8_t { Forward, Backward };

// The condition that a column holds a value past / before `value` in the
// order, with NULL first. `nullsOnly` asks for the blank records below a
// non-blank value.
std::string pastCondition(const Connection &db, const OrderColumn &column, const SqlValue &value,
                          Direction direction, bool nullsOnly, bool &bindsValue) {
  bindsValue = false;
  if (direction == Direction::Forward) {
    if (value.isNull()) return column.expression(db) + " IS NOT NULL";
    bindsValue = true;
    return column.expression(db) + " > " + column.placeholder(db);
  }
  if (nullsOnly) return column.name + " IS NULL";
  bindsValue = true;
  return column.expression(db) + " < " + column.placeholder(db);
}

// "SELECT id, <the order's columns>".
std::string selectIdAndOrder(const std::vector<OrderColumn> &order) {
  std::string sql = "SELECT id";
  for (const OrderColumn &column : order) sql += ", " + column.name;
  return sql;
}

// "SELECT id, <the order's columns> FROM te_records".
std::string selectLocated(const std::vector<OrderColumn> &order) {
  return selectIdAndOrder(order) + " FROM te_records";
}

// " ORDER BY" the order's columns, ascending (Forward) or descending.
std::string orderBy(const Connection &db, const std::vector<OrderColumn> &order,
                    Direction direction = Direction::Forward) {
  const bool backward = direction == Direction::Backward;
  std::string sql = " ORDER BY ";
  for (size_t i = 0; i < order.size(); ++i)
    sql += (i ? ", " : "") + order[i].expression(db) + (backward ? " DESC" : "") +
           db.nullsOrder(backward);
  return sql;
}

// The record of the query's current row, read as selectLocated gives it,
// into `into` (its storage reused).
void readLocated(const Query &query, size_t columns, Located &into) {
  into.id = query.integer(0);
  into.position.resize(columns);
  for (size_t i = 0; i < columns; ++i) query.readValue(static_cast<int>(i + 1), into.position[i]);
}

// The record of the query's next row, read as selectLocated gives it.
std::optional<Located> located(Query &query, size_t columns) {
  if (!query.next()) return std::nullopt;
  Located found;
  readLocated(query, columns, found);
  return found;
}

// The rows of `query`, a `made` statement over an order of `columns`
// columns, into `rows` from index `count` on (their storage reused); gives
// the new count.
size_t readRows(Query &query, const RecordOrder::RowsStatement &made, size_t columns,
                std::vector<OrderedRow> &rows, size_t count) {
  const size_t extra = made.source.size();
  while (query.next()) {
    if (count == rows.size()) rows.emplace_back();
    OrderedRow &row = rows[count++];
    readLocated(query, columns, row.at);
    row.extra.resize(extra);
    for (size_t i = 0; i < extra; ++i) {
      if (made.source[i] >= 0)
        query.readValue(made.source[i], row.extra[i]);
      else
        row.extra[i] = row.at.position[static_cast<size_t>(-1 - made.source[i])];
    }
  }
  return count;
}

// Statements of firstRow() kept per order: past this many the oldest goes.
constexpr size_t kMostFirstRowStatements = 8;

// A lookup over te_records: equalities first, then one condition at most,
// bound in the order they were added. An equality with a blank value is
// IS NULL and binds nothing, with any other `= ?` (the server finds only
// that through its indexes), so its statements are kept per filter's
// columns and which of its values are blank.
class Lookup {
 public:
  explicit Lookup(const Connection &db) : db_(db) {}
  void equal(const OrderColumn &column, const SqlValue &value) {
    where_ += (where_.empty() ? " WHERE " : " AND ") + column.expression(db_);
    if (value.isNull()) {
      where_ += " IS NULL";
      return;
    }
    where_ += " = " + column.placeholder(db_);
    binds_.push_back(value);
  }
  void condition(const std::string &text, const SqlValue *value) {
    where_ += (where_.empty() ? " WHERE " : " AND ") + text;
    if (value) binds_.push_back(*value);
  }
  void filter(const Filter &filter) {
    for (const Equality &eq : filter) equal(OrderColumn{eq.column}, eq.value);
  }
  std::optional<Located> firstRecord(Connection &db, const std::vector<OrderColumn> &order,
                                     Direction direction) const {
    Query query(db, selectLocated(order) + where_ + orderBy(db, order, direction) + " LIMIT 1");
    bindAll(query);
    return located(query, order.size());
  }
  // The statement of records().
  RecordOrder::RowsStatement statement(const std::vector<OrderColumn> &order, Direction direction,
                                       const std::vector<std::string> &extra) const {
    RecordOrder::RowsStatement made{selectIdAndOrder(order), {}};
    int columns = static_cast<int>(order.size()) + 1;
    for (const std::string &name : extra) {
      auto same = std::find_if(order.begin(), order.end(),
                               [&](const OrderColumn &column) { return column.name == name; });
      if (same != order.end()) {
        made.source.push_back(-1 - static_cast<int>(same - order.begin()));
      } else {
        made.sql += ", " + name;
        made.source.push_back(columns++);
      }
    }
    made.sql += " FROM te_records" + where_ + orderBy(db_, order, direction) + " LIMIT ?";
    return made;
  }
  // Up to `limit` records in the order going in `direction`, with the
  // values of the `extra` columns, into `rows` from index `count` on (see
  // recordsPast); gives the new count. A column of the order among them is
  // selected once.
  size_t records(Connection &db, const std::vector<OrderColumn> &order, Direction direction,
                 size_t limit, const std::vector<std::string> &extra, std::vector<OrderedRow> &rows,
                 size_t count) const {
    RecordOrder::RowsStatement made = statement(order, direction, extra);
    Query query(db, made.sql);
    bindAll(query);
    query.bindInteger(static_cast<int>(binds_.size() + 1), static_cast<int64_t>(limit));
    return readRows(query, made, order.size(), rows, count);
  }
  int64_t count(Connection &db) const {
    Query query(db, "SELECT count(*) FROM te_records" + where_);
    bindAll(query);
    return query.next() ? query.integer(0) : 0;
  }

 private:
  void bindAll(Query &query) const {
    for (size_t i = 0; i < binds_.size(); ++i) query.bind(static_cast<int>(i + 1), binds_[i]);
  }
  const Connection &db_;
  std::string where_;
  std::vector<SqlValue> binds_;
};

// The lookup of level j: columns before j equal the position's values.
Lookup levelLookup(const Connection &db, const std::vector<OrderColumn> &order, const Tuple &at,
                   size_t level, const Filter &filter) {
  Lookup lookup(db);
  lookup.filter(filter);
  for (size_t i = 0; i < level; ++i) lookup.equal(order[i], at[i]);
  return lookup;
}

// Up to `limit` records past `from` going in `direction`, nearest first,
// with the `extra` columns, into rows[0..n) of `rows`: rows already there
// are overwritten in place (their storage reused), the vector grows when
// it must and never shrinks; gives n. Level by level from the deepest:
// each level's records all come before the next one's; going back, the
// blank values of a level come after its values below the position's.
size_t recordsPast(Connection &db, const std::vector<OrderColumn> &order, const Tuple &from,
                   const Filter &filter, Direction direction, size_t limit,
                   const std::vector<std::string> &extra, std::vector<OrderedRow> &rows) {
  size_t count = 0;
  size_t levels = std::min(from.size(), order.size());
  bool backward = direction == Direction::Backward;
  for (size_t j = levels; j-- > 0 && count < limit;) {
    if (backward && from[j].isNull()) continue;  // nothing sorts before blank
    for (bool nullsOnly : {false, true}) {
      if (nullsOnly && (!backward || order[j].neverBlank())) break;
      if (count >= limit) break;
      Lookup lookup = levelLookup(db, order, from, j, filter);
      bool bindsValue = false;
      std::string text = pastCondition(db, order[j], from[j], direction, nullsOnly, bindsValue);
      lookup.condition(text, bindsValue ? &from[j] : nullptr);
      count = lookup.records(db, order, direction, limit - count, extra, rows, count);
    }
  }
  return count;
}

// The nearest record past `from` going in `direction`, with the `extra`
// columns.
std::optional<OrderedRow> nearestRowPast(Connection &db, const std::vector<OrderColumn> &order,
                                         const Tuple &from, const Filter &filter,
                                         Direction direction,
                                         const std::vector<std::string> &extra) {
  std::vector<OrderedRow> rows;
  if (recordsPast(db, order, from, filter, direction, 1, extra, rows) == 0) return std::nullopt;
  return std::move(rows.front());
}

// The nearest record past `from` going in `direction`.
std::optional<Located> nearestPast(Connection &db, const std::vector<OrderColumn> &order,
                                   const Tuple &from, const Filter &filter, Direction direction) {
  std::optional<OrderedRow> row = nearestRowPast(db, order, from, filter, direction, {});
  if (!row) return std::nullopt;
  return std::move(row->at);
}

}  // namespace

uint32_t RecordOrder::identityOf(const std::vector<OrderColumn> &columns) {
  if (columns.empty()) return 0;
  // Every thread of the process shares the list, so it is locked; it
  // grows by one for each list of columns an order of the process has.
  static std::mutex guard;
  static std::vector<std::vector<OrderColumn>> known;
  std::lock_guard<std::mutex> lock(guard);
  auto found = std::find(known.begin(), known.end(), columns);
  if (found == known.end()) found = known.insert(known.end(), columns);
  return static_cast<uint32_t>(found - known.begin()) + 1;
}

size_t RecordOrder::following(Connection &db, const Tuple &from, size_t limit,
                              const std::vector<std::string> &extraColumns,
                              std::vector<OrderedRow> &rows) const {
  return recordsPast(db, columns_, from, {}, Direction::Forward, limit, extraColumns, rows);
}

size_t RecordOrder::preceding(Connection &db, const Tuple &from, size_t limit,
                              const std::vector<std::string> &extraColumns,
                              std::vector<OrderedRow> &rows) const {
  return recordsPast(db, columns_, from, {}, Direction::Backward, limit, extraColumns, rows);
}

std::optional<Located> RecordOrder::first(Connection &db, const Filter &filter) const {
  Lookup lookup(db);
  lookup.filter(filter);
  return lookup.firstRecord(db, columns_, Direction::Forward);
}

std::optional<Located> RecordOrder::last(Connection &db, const Filter &filter) const {
  Lookup lookup(db);
  lookup.filter(filter);
  return lookup.firstRecord(db, columns_, Direction::Backward);
}

const RecordOrder::RowsStatement &RecordOrder::firstRowStatement(
    const Connection &db, const Filter &filter,
    const std::vector<std::string> &extraColumns) const {
  auto fits = [&](const FirstRowStatement &kept) {
    if (kept.extraColumns != extraColumns || kept.filterColumns.size() != filter.size())
      return false;
    for (size_t i = 0; i < filter.size(); ++i)
      if (kept.filterColumns[i] != filter[i].column || kept.blank[i] != filter[i].value.isNull())
        return false;
    return true;
  };
  for (const FirstRowStatement &kept : firstRows_)
    if (fits(kept)) return kept.statement;
  if (firstRows_.size() >= kMostFirstRowStatements) firstRows_.erase(firstRows_.begin());
  FirstRowStatement made{{}, {}, extraColumns, {}};
  for (const Equality &equality : filter) {
    made.filterColumns.push_back(equality.column);
    made.blank.push_back(equality.value.isNull());
  }
  Lookup lookup(db);
  lookup.filter(filter);
  made.statement = lookup.statement(columns_, Direction::Forward, extraColumns);
  firstRows_.push_back(std::move(made));
  return firstRows_.back().statement;
}

std::optional<OrderedRow> RecordOrder::firstRow(
    Connection &db, const Filter &filter, const std::vector<std::string> &extraColumns) const {
  const RowsStatement &made = firstRowStatement(db, filter, extraColumns);
  Query query(db, made.sql);
  int index = 0;
  for (const Equality &equality : filter)
    if (!equality.value.isNull()) query.bind(++index, equality.value);
  query.bindInteger(index + 1, 1);
  std::vector<OrderedRow> rows;
  if (readRows(query, made, columns_.size(), rows, 0) == 0) return std::nullopt;
  return std::move(rows.front());
}

std::optional<OrderedRow> RecordOrder::rowAfter(
    Connection &db, const Tuple &from, const Filter &filter,
    const std::vector<std::string> &extraColumns) const {
  return nearestRowPast(db, columns_, from, filter, Direction::Forward, extraColumns);
}

std::optional<Located> RecordOrder::after(Connection &db, const Tuple &from,
                                          const Filter &filter) const {
  return nearestPast(db, columns_, from, filter, Direction::Forward);
}

std::optional<Located> RecordOrder::before(Connection &db, const Tuple &from,
                                           const Filter &filter) const {
  return nearestPast(db, columns_, from, filter, Direction::Backward);
}

int64_t RecordOrder::rankOf(Connection &db, const Located &at) const {
  if (CountedOrder *counted = CountedIndex::of(db).find(*this))
    if (std::optional<int64_t> rank = counted->rankOf(db, at.id)) return *rank;
  int64_t before = 0;
  size_t levels = std::min(at.position.size(), columns_.size());
  for (size_t j = 0; j < levels; ++j) {
    if (at.position[j].isNull()) continue;
    for (bool nullsOnly : {false, true}) {
      if (nullsOnly && columns_[j].neverBlank()) break;
      Lookup lookup = levelLookup(db, columns_, at.position, j, {});
      bool bindsValue = false;
      std::string text = pastCondition(db, columns_[j], at.position[j], Direction::Backward,
                                       nullsOnly, bindsValue);
      lookup.condition(text, bindsValue ? &at.position[j] : nullptr);
      before += lookup.count(db);
    }
  }
  return before + 1;
}

std::optional<Located> RecordOrder::atRank(Connection &db, int64_t n, bool *counted) const {
  std::optional<OrderedRow> row = rowAtRank(db, n, {}, counted);
  if (!row) return std::nullopt;
  return std::move(row->at);
}

std::optional<OrderedRow> RecordOrder::rowAtRank(Connection &db, int64_t n,
                                                 const std::vector<std::string> &extraColumns,
                                                 bool *counted) const {
  if (counted) *counted = false;
  if (n < 1) return std::nullopt;
  if (CountedOrder *order = CountedIndex::of(db).find(*this)) {
    if (counted) *counted = true;
    std::optional<int64_t> id = order->idAt(db, n);
    if (!id) return std::nullopt;
    return firstRow(db, Filter{{"id", SqlValue::ofInteger(*id)}}, extraColumns);
  }
  Query query(db, selectLocated(columns_) + orderBy(db, columns_) + " LIMIT 1 OFFSET ?");
  query.bindInteger(1, n - 1);
  std::optional<Located> found = located(query, columns_.size());
  if (!found) return std::nullopt;
  return OrderedRow{std::move(*found), {}};
}

std::optional<Tuple> RecordOrder::positionOf(Connection &db, int64_t id) const {
  Query query(db, selectLocated(columns_) + " WHERE id = ?");
  query.bindInteger(1, id);
  std::optional<Located> found = located(query, columns_.size());
  if (!found) return std::nullopt;
  return std::move(found->position);
}

Tuple RecordOrder::positionFrom(int64_t id, const std::string &seq,
                                const std::vector<SqlValue> &fields) const {
  Tuple tuple;
  for (const OrderColumn &column : columns_) {
    if (column.name == "id") {
      tuple.push_back(SqlValue::ofInteger(id));
    } else if (column.name == "seq") {
      tuple.push_back(SqlValue::ofBlob(seq));
    } else {
      // A field's generated name: "f" and its number.
      size_t no = column.name.size() > 1 ? std::stoul(column.name.substr(1)) : 0;
      if (no < 1 || no > fields.size()) fail(kSystemError);
      tuple.push_back(fields[no - 1]);
    }
  }
  return tuple;
}

std::string RecordOrder::orderClause(const Connection &db) const {
  return orderBy(db, columns_);
}

void RecordOrder::eachId(Connection &db, const std::function<void(int64_t)> &visit) const {
  Query query(db, "SELECT id FROM te_records" + orderBy(db, columns_));
  while (query.next()) visit(query.integer(0));
}

void RecordOrder::eachAbove(Connection &db, int64_t above,
                            const std::function<void(const Located &)> &visit) const {
  Query query(db, selectLocated(columns_) + " WHERE id > ?" + orderBy(db, columns_));
  query.bindInteger(1, above);
  while (std::optional<Located> found = located(query, columns_.size())) visit(*found);
}

int64_t countRecords(Connection &db) {
  return CountedIndex::of(db).primary().count(db);
}

bool hasRecords(Connection &db) {
  Query query(db, "SELECT 1 FROM te_records LIMIT 1");
  return query.next();
}

void noteRecordAdded(Connection &db, int64_t id, const std::string &seq,
                     const std::vector<SqlValue> &fields) {
  CountedIndex::noteAdded(db, id, seq, fields);
}

void noteRecordChanged(Connection &db, int64_t id, const std::vector<std::string> &changed,
                       const std::string &seq, const std::vector<SqlValue> &fields) {
  if (changed.empty()) return;
  auto movedBy = [&](const RecordOrder &order) {
    for (const OrderColumn &column : order.columns())
      if (std::find(changed.begin(), changed.end(), column.name) != changed.end()) return true;
    return false;
  };
  for (CountedOrder &order : CountedIndex::of(db).orders())
    if (movedBy(order.sqlOrder()))
      order.place(db, id, order.sqlOrder().positionFrom(id, seq, fields));
}

void noteRecordRemoving(Connection &db, int64_t id) {
  for (CountedOrder &order : CountedIndex::of(db).orders()) order.remove(db, id);
}

void noteIndexesRebuilt(Connection &db) {
  CountedIndex::of(db).rebuild(db);
}

void createRecordOrderSchema(Connection &db) {
  createOrderBlockSchema(db);
}

void checkRecordOrderSchema(Connection &db) {
  checkOrderBlockSchema(db);
}

}  // namespace te
