// single_damaged_order_test.cc: a table whose counted order index was
// damaged in the file (a block whose stored record ids disagree with its
// count) is reported as damaged (6) by what reads the block (moves by
// record number and the record number), instead of being read past. Moves
// by key order do not need the counted index and still work.
#include <sqlite3.h>

#include <string>

#include "single_fixture.h"

namespace engine_test {
namespace {

// A change to the stored ids of every order block, in SQL.
struct Damage {
  const char *name;
  const char *sql;
};

const Damage kDamages[] = {
    {"one_id_too_few", "UPDATE te_order_blocks SET ids = substr(ids, 1, length(ids) - 8)"},
    {"one_id_too_many", "UPDATE te_order_blocks SET ids = ids || substr(ids, 1, 8)"},
};

// Runs `sql` on the file at `path` with SQLite itself; its result code.
int damageFile(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && sqlite3_changes(db) == 0) rc = SQLITE_NOTFOUND;
  sqlite3_close(db);
  return rc;
}

class single_damaged_order : public EngineTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(single_damaged_order, NumbersThroughTheDamagedBlockGiveSix) {
  ASSERT_EQ(createTable("t", kNameAge), 0);
  ASSERT_EQ(addKey("t", 1), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b", "c", "d"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_table_close(table), 0);
  ASSERT_EQ(te_session_end(), 0);
  ASSERT_EQ(damageFile(path("t.db"), GetParam().sql), SQLITE_OK);

  ASSERT_EQ(te_session_start("TESTER", TE_SHARE_SHARED), 0);
  ASSERT_EQ(te_table_open(path("t").c_str(), &table, 0, 0), 0);
  for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(te_goto_number(table, n), 6) << "number " << n;
  ASSERT_EQ(te_goto_first(table), 0);
  int32_t number = 0;
  EXPECT_EQ(te_record_number(table, &number), 6);
}

INSTANTIATE_TEST_SUITE_P(Damages, single_damaged_order, ::testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
