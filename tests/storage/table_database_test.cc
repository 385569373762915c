// table_database_test.cc: the table database's contract, run from the same
// cases against an SQLite file and the test server: values of every type
// come back as they went in (empty text is not NULL, long blobs keep their
// zero bytes, the largest integers and exact reals); an insert gives the id
// of its row, and tables are found by name; a prepared statement
// serves many runs, also while a copy of it is in use; a transaction
// rolled back leaves nothing; a statement that fails inside a transaction
// throws and its rollback leaves nothing, and the connection goes on;
// two connections see each other's commits and not what is uncommitted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backends.h"
#include "result_codes.h"

namespace storage_test {
namespace {

using te::Query;
using te::SqlError;
using te::SqlValue;
using te::TableDatabase;
using te::Transaction;
using te::TxKind;

template <class Backend>
class TableDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (Backend::kServer) SKIP_WITHOUT_TEST_SERVER();
    db_ = backend_.open();
    db_->execute(("CREATE TABLE " + table() +
                  " (id INTEGER PRIMARY KEY, i bigint, r double precision, s text, b bytea)")
                     .c_str());
  }
  void TearDown() override {
    if (db_) backend_.drop(*db_);
  }

  std::string table() const { return backend_.table(); }
  // SQL with TABLE standing for the test's table.
  std::string sql(std::string text) const {
    for (size_t at = text.find("TABLE"); at != std::string::npos; at = text.find("TABLE", at))
      text.replace(at, 5, table());
    return text;
  }
  void insertNumber(TableDatabase &db, int64_t id) {
    Query(db, sql("INSERT INTO TABLE (id, i) VALUES (?, ?)"))
        .bindInteger(1, id)
        .bindInteger(2, id)
        .run();
  }
  int64_t count(TableDatabase &db) {
    Query query(db, sql("SELECT count(*) FROM TABLE"));
    EXPECT_TRUE(query.next());
    return query.integer(0);
  }

  Backend backend_;
  std::unique_ptr<TableDatabase> db_;
};

using Backends = ::testing::Types<FileBackend, ServerBackend>;
TYPED_TEST_SUITE(TableDatabaseTest, Backends, BackendNames);

// One value and the column that holds it.
struct Stored {
  const char *what;
  const char *column;
  SqlValue value;
};

std::string zeroBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 3) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TYPED_TEST(TableDatabaseTest, ValuesOfEveryTypeComeBackAsTheyWentIn) {
  const std::vector<Stored> cases = {
      {"null", "s", SqlValue()},
      {"zero", "i", SqlValue::ofInteger(0)},
      {"largest integer", "i", SqlValue::ofInteger(std::numeric_limits<int64_t>::max())},
      {"smallest integer", "i", SqlValue::ofInteger(std::numeric_limits<int64_t>::min())},
      {"a real without a short decimal form", "r", SqlValue::ofReal(0.1 + 0.2)},
      {"a huge real", "r", SqlValue::ofReal(-1.7976931348623157e308)},
      {"the smallest real", "r", SqlValue::ofReal(std::numeric_limits<double>::denorm_min())},
      {"empty text", "s", SqlValue::ofText("")},
      {"text with quotes and accents", "s", SqlValue::ofText("it's \"?\" \xc3\xa9t\xc3\xa9")},
      {"empty blob", "b", SqlValue::ofBlob("")},
      {"blob of zero bytes", "b", SqlValue::ofBlob(std::string(5, '\0'))},
      {"long blob with zero bytes", "b", SqlValue::ofBlob(zeroBytes(3 << 20))},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Stored &stored = cases[i];
    SCOPED_TRACE(stored.what);
    std::string column = stored.column;
    Query(*this->db_, this->sql("INSERT INTO TABLE (id, " + column + ") VALUES (?, ?)"))
        .bindInteger(1, static_cast<int64_t>(i))
        .bind(2, stored.value)
        .run();
    Query query(*this->db_, this->sql("SELECT " + column + " FROM TABLE WHERE id = ?"));
    query.bindInteger(1, static_cast<int64_t>(i));
    ASSERT_TRUE(query.next());
    SqlValue read = query.value(0);
    EXPECT_EQ(read.type, stored.value.type);
    EXPECT_EQ(read.integer, stored.value.integer);
    EXPECT_EQ(read.real, stored.value.real);
    EXPECT_EQ(read.bytes.size(), stored.value.bytes.size());
    EXPECT_TRUE(read.bytes == stored.value.bytes);
    EXPECT_EQ(query.isNull(0), stored.value.isNull());
    EXPECT_FALSE(query.next());
  }
}

TYPED_TEST(TableDatabaseTest, CountsAndSumsReadAsIntegers) {
  for (int64_t id : {1, 2, 3}) this->insertNumber(*this->db_, id);
  Query query(*this->db_, this->sql("SELECT count(*), sum(i), max(i) FROM TABLE"));
  ASSERT_TRUE(query.next());
  for (int column = 0; column < 3; ++column)
    EXPECT_EQ(query.value(column).type, SqlValue::Type::Integer) << "column " << column;
  EXPECT_EQ(query.integer(0), 3);
  EXPECT_EQ(query.integer(1), 6);
  EXPECT_EQ(query.integer(2), 3);
  EXPECT_EQ(query.text(1), "6");
}

TYPED_TEST(TableDatabaseTest, AnInsertGivesTheIdOfItsRowAndTablesAreFoundByName) {
  const std::string insert =
      this->sql("INSERT INTO TABLE (id, i) VALUES (?, ?)") + this->db_->returning("id");
  for (int64_t id : {7, 3, 12})
    EXPECT_EQ(Query(*this->db_, insert).bindInteger(1, id).bindInteger(2, 0).insertedId(), id);
  EXPECT_EQ(this->count(*this->db_), 3);
  EXPECT_TRUE(this->db_->hasTable(this->table()));
  EXPECT_FALSE(this->db_->hasTable(this->table() + "_missing"));
}

TYPED_TEST(TableDatabaseTest, PreparedStatementsServeManyRunsAndCopiesInUse) {
  for (int64_t id = 1; id <= 20; ++id) this->insertNumber(*this->db_, id);
  const std::string byId = this->sql("SELECT i FROM TABLE WHERE id = ?");
  for (int64_t id = 1; id <= 20; ++id) {
    Query query(*this->db_, byId);
    query.bindInteger(1, id);
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.integer(0), id);
  }
  // The same text while it is in use: each query keeps its own rows.
  Query outer(*this->db_, this->sql("SELECT id FROM TABLE WHERE id <= ? ORDER BY id"));
  outer.bindInteger(1, 3);
  int64_t seen = 0;
  while (outer.next()) {
    ++seen;
    Query inner(*this->db_, this->sql("SELECT id FROM TABLE WHERE id <= ? ORDER BY id"));
    inner.bindInteger(1, 20);
    int64_t rows = 0;
    while (inner.next()) ++rows;
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(outer.integer(0), seen);
  }
  EXPECT_EQ(seen, 3);
  // A rebound parameter replaces the earlier one; an unbound one is NULL.
  Query rebound(*this->db_, byId);
  rebound.bindInteger(1, 1).bindInteger(1, 7);
  ASSERT_TRUE(rebound.next());
  EXPECT_EQ(rebound.integer(0), 7);
  Query unbound(*this->db_, byId);
  EXPECT_FALSE(unbound.next());
}

TYPED_TEST(TableDatabaseTest, ATransactionRolledBackLeavesNothing) {
  {
    Transaction dropped(*this->db_, TxKind::Write);
    this->insertNumber(*this->db_, 1);
    EXPECT_TRUE(this->db_->inTransaction());
  }
  EXPECT_FALSE(this->db_->transactionOpen());
  {
    Transaction rolledBack(*this->db_, TxKind::Write);
    this->insertNumber(*this->db_, 2);
    rolledBack.rollback();
  }
  EXPECT_EQ(this->count(*this->db_), 0);
  Transaction committed(*this->db_, TxKind::Write);
  this->insertNumber(*this->db_, 3);
  committed.commit();
  EXPECT_EQ(this->count(*this->db_), 1);
}

TYPED_TEST(TableDatabaseTest, AFailedStatementInATransactionThrowsAndItsRollbackLeavesNothing) {
  {
    Transaction transaction(*this->db_, TxKind::Write);
    this->insertNumber(*this->db_, 1);
    try {
      this->insertNumber(*this->db_, 1);
      ADD_FAILURE() << "a second row with the same key was taken";
    } catch (const SqlError &error) {
      EXPECT_EQ(error.result(), te::kSystemError) << error.what();
      EXPECT_FALSE(error.busy());
      EXPECT_FALSE(error.lost());
    }
    // Not committed: the rollback takes the first row too.
  }
  EXPECT_EQ(this->count(*this->db_), 0);
  // The connection goes on, with a statement that failed before it ran.
  EXPECT_THROW(Query(*this->db_, "SELECT no_such_column FROM " + this->table()).run(), SqlError);
  Transaction transaction(*this->db_, TxKind::Write);
  this->insertNumber(*this->db_, 2);
  transaction.commit();
  EXPECT_EQ(this->count(*this->db_), 1);
}

// A write run later (at once on SQLite, with the next round trip on the
// server) that fails throws its own failure by the commit at the latest,
// whether a statement with an answer or the commit comes next; nothing of
// the transaction is kept and the connection goes on.
TYPED_TEST(TableDatabaseTest, AFailingWriteRunLaterThrowsByTheCommitAndKeepsNothing) {
  struct Case {
    const char *what;
    bool answerFirst;  // a statement with an answer follows it
  };
  const Case cases[] = {{"the commit next", false}, {"a statement with an answer next", true}};
  int64_t kept = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Transaction transaction(*this->db_, TxKind::Write);
      this->insertNumber(*this->db_, 1000);
      Query(*this->db_, this->sql("INSERT INTO TABLE (id, i) VALUES (?, 0)"))
          .bindInteger(1, 1000)
          .runLater();
      if (c.answerFirst) this->count(*this->db_);
      transaction.commit();
      ADD_FAILURE() << "a second row with the same key was taken";
    } catch (const SqlError &error) {
      EXPECT_EQ(error.result(), te::kSystemError) << error.what();
      EXPECT_FALSE(error.busy());
      EXPECT_FALSE(error.lost());
    }
    EXPECT_FALSE(this->db_->transactionOpen());
    EXPECT_EQ(this->count(*this->db_), kept);
    Transaction transaction(*this->db_, TxKind::Write);
    Query(*this->db_, this->sql("INSERT INTO TABLE (id, i) VALUES (?, 0)"))
        .bindInteger(1, ++kept)
        .runLater();
    transaction.commit();
    EXPECT_EQ(this->count(*this->db_), kept);
  }
}

TYPED_TEST(TableDatabaseTest, TwoConnectionsSeeEachOthersCommitsOnly) {
  auto other = this->backend_.open();
  {
    Transaction writing(*this->db_, TxKind::Write);
    this->insertNumber(*this->db_, 1);
    EXPECT_EQ(this->count(*other), 0);
    writing.commit();
  }
  EXPECT_EQ(this->count(*other), 1);
  {
    Transaction writing(*other, TxKind::Write);
    this->insertNumber(*other, 2);
    writing.commit();
  }
  Transaction reading(*this->db_, TxKind::Read);
  EXPECT_EQ(this->count(*this->db_), 2);
  reading.commit();
}

}  // namespace
}  // namespace storage_test
