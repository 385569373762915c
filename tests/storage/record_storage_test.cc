// record_storage_test.cc: a table's records stored, ordered, found and
// counted on both backends from the same cases: records added, inserted
// between others, changed in their key and deleted read back as written
// and stand where every order (the key's, a secondary's with blanks first,
// a case-blind composite's) puts them, walked one by one and in batches
// both ways, numbered by the counted order index and found at their
// number, also after an add was rolled back; searches by the key's leading
// fields and by a field's value, blank ones too; memos of every byte up to
// the largest a record reads whole and far beyond; and a second connection
// that sees each commit of the first in its record numbers, and the first
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "counted_index.h"
#include "physical_order.h"
#include "record_io.h"
#include "record_order.h"
#include "table_fixture.h"
#include "table_meta.h"

namespace storage_test {
namespace {

using te::Catalog;
using te::Connection;
using te::Located;
using te::OrderedRow;
using te::RecordOrder;
using te::SqlValue;
using te::Transaction;
using te::Tuple;
using te::TxKind;
using te::Values;

SqlValue text(const char *value) {
  return SqlValue::ofText(value);
}
SqlValue number(int64_t value) {
  return SqlValue::ofInteger(value);
}

// A record of everyType(): its name and count, price, day and memo.
Values record(const char *name, SqlValue count = {}, SqlValue price = {}, SqlValue day = {},
              SqlValue notes = {}) {
  return {name ? text(name) : SqlValue(), std::move(count), std::move(price), std::move(day),
          std::move(notes)};
}

template <class Backend>
class RecordStorageTest : public TableTest<Backend> {
 protected:
  void SetUp() override {
    TableTest<Backend>::SetUp();
    if (this->IsSkipped()) return;
    this->make(tableCatalog());
    catalog_ = this->read().catalog;
  }
  // The table the tests use.
  virtual Catalog tableCatalog() const { return indexedCatalog(); }

  // Adds a record as the engine does: after every other (by key on a keyed
  // table), or just before the record with physical key `before`.
  int64_t add(const Values &values, const std::string *before = nullptr, Connection *db = nullptr) {
    int64_t id = 0;
    this->write(
        [&](Connection &on) {
          std::string key = before             ? te::keyBefore(on, *before)
                            : catalog_.keyed() ? te::keyAfterLast(on)
                                               : te::appendKey(on);
          id = te::insertRecord(on, catalog_, key, values);
          te::countChange(on);
        },
        db);
    return id;
  }
  void change(int64_t id, const Values &values, Connection *db = nullptr) {
    this->write(
        [&](Connection &on) {
          std::optional<te::StoredRecord> stored = te::storedRecord(on, catalog_, id);
          ASSERT_TRUE(stored) << "record " << id;
          te::updateRecord(on, id, *stored, values);
          te::countChange(on);
        },
        db);
  }
  void remove(int64_t id, Connection *db = nullptr) {
    this->write(
        [&](Connection &on) {
          te::deleteRecord(on, id);
          te::countChange(on);
        },
        db);
  }
  std::optional<Values> readBack(int64_t id) {
    Transaction tx(*this->db_, TxKind::Read);
    return te::readRecord(*this->db_, catalog_, id);
  }

  RecordOrder primary() const { return RecordOrder(catalog_.primaryOrder()); }
  RecordOrder secondary(int16_t no) const {
    return RecordOrder(catalog_.secondaryOrder(catalog_.secondaries.at(no)));
  }
  // The orders the table can be opened on, named.
  std::vector<std::pair<std::string, RecordOrder>> orders() const {
    std::vector<std::pair<std::string, RecordOrder>> all{{"primary", primary()}};
    for (const auto &[no, index] : catalog_.secondaries)
      all.emplace_back("index " + std::to_string(no), secondary(no));
    return all;
  }

  // Checks on `db` that `order` holds exactly `ids` in this order: walked
  // forward and backward one record at a time, from both ends, and in
  // batches; each record's number from the counted index and the record
  // at each number; the order's count.
  void expectOrder(const RecordOrder &order, const std::vector<int64_t> &ids,
                   Connection *db = nullptr) {
    Connection &on = db ? *db : *this->db_;
    Transaction tx(on, TxKind::Read);
    std::vector<int64_t> forward, backward;
    for (auto at = order.first(on); at; at = order.after(on, at->position))
      forward.push_back(at->id);
    for (auto at = order.last(on); at; at = order.before(on, at->position))
      backward.push_back(at->id);
    EXPECT_EQ(forward, ids) << "forward";
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, ids) << "backward";
    expectBatches(on, order, ids);
    te::CountedOrder *counted = te::CountedIndex::of(on).find(order);
    ASSERT_TRUE(counted) << "no counted index of the order";
    EXPECT_EQ(counted->count(on), static_cast<int64_t>(ids.size()));
    for (size_t n = 1; n <= ids.size(); ++n) {
      bool fromIndex = false;
      std::optional<Located> at = order.atRank(on, static_cast<int64_t>(n), &fromIndex);
      ASSERT_TRUE(at) << "number " << n;
      EXPECT_EQ(at->id, ids[n - 1]) << "number " << n;
      EXPECT_TRUE(fromIndex) << "number " << n << " was counted in SQL";
      EXPECT_EQ(order.rankOf(on, *at), static_cast<int64_t>(n));
    }
    EXPECT_FALSE(order.atRank(on, static_cast<int64_t>(ids.size()) + 1));
  }
  // The records of `order` read three at a time, forward from before the
  // first and backward from past the last.
  void expectBatches(Connection &on, const RecordOrder &order, const std::vector<int64_t> &ids) {
    std::vector<OrderedRow> rows;
    std::vector<int64_t> forward, backward;
    std::optional<Located> at = order.first(on);
    if (!at) return;
    forward.push_back(at->id);
    while (size_t n = order.following(on, at->position, 3, {"f1"}, rows)) {
      for (size_t i = 0; i < n; ++i) forward.push_back(rows[i].at.id);
      at = rows[n - 1].at;
    }
    at = order.last(on);
    backward.push_back(at->id);
    while (size_t n = order.preceding(on, at->position, 3, {"f1"}, rows)) {
      for (size_t i = 0; i < n; ++i) backward.push_back(rows[i].at.id);
      at = rows[n - 1].at;
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, ids) << "forward in batches";
    EXPECT_EQ(backward, ids) << "backward in batches";
  }

  Catalog catalog_;
};

TYPED_TEST_SUITE(RecordStorageTest, TableBackends, BackendNames);

// The same on a table without a key, in its physical order.
template <class Backend>
class UnkeyedRecordStorageTest : public RecordStorageTest<Backend> {
 protected:
  Catalog tableCatalog() const override { return Catalog{everyType(), 0, {}}; }
};
TYPED_TEST_SUITE(UnkeyedRecordStorageTest, TableBackends, BackendNames);

TYPED_TEST(RecordStorageTest, ReadsBackEveryFieldTypeAsWritten) {
  struct Case {
    const char *what;
    Values values;
  };
  const std::string memo("one\0two\xff", 8);
  for (const Case &c :
       {Case{"every field set", record("pear", number(-32767), SqlValue::ofReal(-0.125),
                                       number(738000), SqlValue::ofBlob(memo))},
        Case{"all blank but the key", record("plum")},
        Case{"extremes", record("Ü ß \x7f", number(32767), SqlValue::ofReal(1e308), number(1),
                                SqlValue::ofBlob(std::string(1, '\0')))}}) {
    SCOPED_TRACE(c.what);
    int64_t id = this->add(c.values);
    EXPECT_EQ(this->readBack(id), std::optional<Values>(c.values));
  }
  EXPECT_FALSE(this->readBack(9999));
}

TYPED_TEST(RecordStorageTest, PutsRecordsWhereEveryOrderPlacesThem) {
  // Added out of order. Text compares by its bytes in the key ("Banana"
  // before "apple"), without case in the composite; blank counts first.
  int64_t cherry = this->add(record("cherry", number(5), SqlValue::ofReal(1)));
  int64_t apple = this->add(record("apple", {}, SqlValue::ofReal(3)));
  int64_t banana = this->add(record("Banana", number(-2), SqlValue::ofReal(2)));
  int64_t date = this->add(record("date", number(5)));
  int64_t blank = this->add(record(nullptr, number(7)));
  this->expectOrder(this->primary(), {blank, banana, apple, cherry, date});
  this->expectOrder(this->secondary(2), {apple, banana, cherry, date, blank});
  this->expectOrder(this->secondary(kComposite), {blank, apple, banana, cherry, date});
}

TYPED_TEST(UnkeyedRecordStorageTest, InsertsBetweenItsRecords) {
  int64_t first = this->add(record("first"));
  int64_t last = this->add(record("last"));
  std::string lastKey;
  {
    Transaction tx(*this->db_, TxKind::Read);
    lastKey = te::storedRecord(*this->db_, this->catalog_, last)->seq;
  }
  int64_t middle = this->add(record("middle"), &lastKey);
  int64_t nearer = this->add(record("nearer"), &lastKey);
  this->expectOrder(this->primary(), {first, middle, nearer, last});
}

TYPED_TEST(RecordStorageTest, MovesAChangedRecordInTheOrdersOverWhatChanged) {
  int64_t a = this->add(record("a", number(1)));
  int64_t b = this->add(record("b", number(2)));
  int64_t c = this->add(record("c", number(3)));
  this->change(a, record("d", number(1)));  // the key
  this->expectOrder(this->primary(), {b, c, a});
  this->expectOrder(this->secondary(2), {a, b, c});
  this->change(c, record("c"));  // the indexed field made blank
  this->expectOrder(this->primary(), {b, c, a});
  this->expectOrder(this->secondary(2), {c, a, b});
  EXPECT_EQ(this->readBack(c), std::optional<Values>(record("c")));
  Transaction tx(*this->db_, TxKind::Read);
  EXPECT_TRUE(te::keyTaken(*this->db_, this->catalog_, record("d"), std::nullopt));
  EXPECT_FALSE(te::keyTaken(*this->db_, this->catalog_, record("d"), a)) << "its own key";
  EXPECT_FALSE(te::keyTaken(*this->db_, this->catalog_, record("a"), std::nullopt));
}

TYPED_TEST(RecordStorageTest, DeletedRecordsLeaveEveryOrder) {
  std::vector<int64_t> ids;
  for (const char *name : {"a", "b", "c", "d"})
    ids.push_back(this->add(record(name, number(10 - name[0]))));
  Tuple stoodAt;
  {
    Transaction tx(*this->db_, TxKind::Read);
    stoodAt = *this->primary().positionOf(*this->db_, ids[1]);
  }
  this->remove(ids[1]);
  this->remove(ids[3]);
  EXPECT_FALSE(this->readBack(ids[1]));
  this->expectOrder(this->primary(), {ids[0], ids[2]});
  this->expectOrder(this->secondary(2), {ids[2], ids[0]});
  Transaction tx(*this->db_, TxKind::Read);
  // A deleted record's position still finds its neighbours.
  EXPECT_EQ(this->primary().after(*this->db_, stoodAt)->id, ids[2]);
  EXPECT_EQ(this->primary().before(*this->db_, stoodAt)->id, ids[0]);
  EXPECT_EQ(te::countRecords(*this->db_), 2);
}

TYPED_TEST(RecordStorageTest, ARolledBackAddLeavesNoTraceInTheNumbers) {
  int64_t a = this->add(record("a", number(1)));
  int64_t c = this->add(record("c", number(3)));
  {
    Transaction tx(*this->db_, TxKind::Write);
    te::insertRecord(*this->db_, this->catalog_, te::keyAfterLast(*this->db_),
                     record("b", number(2)));
    te::countChange(*this->db_);
    // The counted index has placed it meanwhile.
    EXPECT_EQ(te::countRecords(*this->db_), 3);
  }
  this->expectOrder(this->primary(), {a, c});
  this->expectOrder(this->secondary(2), {a, c});
}

TYPED_TEST(RecordStorageTest, FindsRecordsByKeyAndByAFieldsValue) {
  int64_t apple = this->add(record("apple", number(5)));
  int64_t blankCount = this->add(record("Apple"));
  int64_t pear = this->add(record("pear", number(5)));
  this->add(record("plum", number(8)));
  struct Case {
    const char *what;
    te::Filter filter;
    std::optional<int64_t> first;  // in the key's order
  };
  // Each filter twice, so that a statement kept for one set of values
  // serves the next.
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : {Case{"the key", {{"f1", text("pear")}}, pear},
                          Case{"the key, by its bytes", {{"f1", text("APPLE")}}, std::nullopt},
                          Case{"a value", {{"f2", number(5)}}, apple},
                          Case{"a blank value", {{"f2", SqlValue()}}, blankCount},
                          Case{"a value nobody has", {{"f2", number(6)}}, std::nullopt}}) {
      SCOPED_TRACE(c.what);
      Transaction tx(*this->db_, TxKind::Read);
      std::optional<OrderedRow> found = this->primary().firstRow(*this->db_, c.filter, {"f2"});
      ASSERT_EQ(found.has_value(), c.first.has_value());
      if (!found) continue;
      EXPECT_EQ(found->at.id, *c.first);
      // The row comes with the field asked for.
      EXPECT_EQ(found->extra.at(0), te::readRecord(*this->db_, this->catalog_, *c.first)->at(1));
    }
  }
  Transaction tx(*this->db_, TxKind::Read);
  // The next match after the first, and the record past a key nobody has.
  te::Filter five{{"f2", number(5)}};
  Tuple at = *this->primary().positionOf(*this->db_, apple);
  EXPECT_EQ(this->primary().rowAfter(*this->db_, at, five, {})->at.id, pear);
  EXPECT_EQ(this->primary().after(*this->db_, {text("b")})->id, pear);
  // The composite ignores case: both apples come before "b" there.
  EXPECT_EQ(this->secondary(kComposite).after(*this->db_, {text("APPLE")})->id, pear);
  EXPECT_FALSE(this->primary().after(*this->db_, {text("zebra")}));
}

TYPED_TEST(RecordStorageTest, KeepsMemosOfEveryByteWhole) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  // The largest memo a record reads whole, its text and NUL; and far more.
  std::string largest = std::string(32765, 'm') + '\0';
  std::string huge;
  while (huge.size() < (1 << 20)) huge += every;
  int64_t id = this->add(record("memo", {}, {}, {}, SqlValue::ofBlob(every)));
  EXPECT_EQ(this->readBack(id)->at(4), SqlValue::ofBlob(every));
  for (const std::string *memo : {&largest, &huge, &every}) {
    SCOPED_TRACE(memo->size());
    this->change(id, record("memo", {}, {}, {}, SqlValue::ofBlob(*memo)));
    EXPECT_EQ(this->readBack(id)->at(4), SqlValue::ofBlob(*memo));
  }
}

TYPED_TEST(RecordStorageTest, NumbersFollowAnotherConnectionsCommits) {
  // Enough records for the counted index to hold many blocks, added in an
  // order that splits them in the middle.
  std::vector<std::pair<std::string, int64_t>> byName;
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%04d", (i * 7919) % 600);
    byName.emplace_back(name, 0);
  }
  this->write([&](Connection &db) {
    for (size_t i = 0; i < byName.size(); ++i) {
      byName[i].second =
          te::insertRecord(db, this->catalog_, te::keyAfterLast(db),
                           record(byName[i].first.c_str(), number(static_cast<int64_t>(i % 3))));
      te::countChange(db);
    }
  });
  std::unique_ptr<te::TableDatabase> other = this->backend_.open();
  auto idsByName = [&] {
    std::sort(byName.begin(), byName.end());
    std::vector<int64_t> ids;
    for (const auto &entry : byName) ids.push_back(entry.second);
    return ids;
  };
  this->expectOrder(this->primary(), idsByName(), other.get());
  // Each side's commits, seen by the other and by itself.
  byName.emplace_back("r0300a", this->add(record("r0300a")));
  byName.emplace_back("a", this->add(record("a"), nullptr, other.get()));
  int64_t gone = byName[10].second;
  this->remove(gone, other.get());
  byName.erase(byName.begin() + 10);
  this->expectOrder(this->primary(), idsByName(), other.get());
  this->expectOrder(this->primary(), idsByName());
  // "a", the first, becomes the last.
  this->change(byName.front().second, record("zz"), other.get());
  byName.front().first = "zz";
  this->expectOrder(this->primary(), idsByName());
}

}  // namespace
}  // namespace storage_test
