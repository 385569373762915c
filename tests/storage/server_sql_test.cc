// server_sql_test.cc: numbering `?` placeholders for the server: each one
// outside quoted text, quoted names and comments becomes $n, numbered
// ones keep their number and the next plain one counts on from the
// highest, and the parameter count is the highest number. Lists bound as
// the server's array text reach the server as the same values in order.
#include "server_sql.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "backends.h"

namespace storage_test {
namespace {

TEST(NumberedPlaceholdersTest, NumbersPlaceholdersOutsideQuotesAndComments) {
  struct Case {
    const char *sql;
    const char *numbered;
    int parameters;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT a FROM t WHERE a = ? AND b > ?", "SELECT a FROM t WHERE a = $1 AND b > $2", 2},
      {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1", 1},
      {"SELECT \"a?\" FROM \"t\"\"?\" WHERE x = ?", "SELECT \"a?\" FROM \"t\"\"?\" WHERE x = $1",
       1},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
      {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
      {"SELECT ?2, ?1, ?", "SELECT $2, $1, $3", 3},
      {"SELECT 'unclosed ?", "SELECT 'unclosed ?", 0},
      {"SELECT ?", "SELECT $1", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    te::ServerSql out = te::numberedPlaceholders(c.sql);
    EXPECT_EQ(out.text, c.numbered);
    EXPECT_EQ(out.parameters, c.parameters);
  }
}

// The values of the array the server makes of `array` (bound as text and
// cast to `type`), in order, each read as an integer.
std::vector<int64_t> serverValuesOf(te::TableDatabase &db, const std::string &array,
                                    const char *type) {
  te::Query query(db, std::string("SELECT v::bigint FROM unnest(?::") + type +
                          ") WITH ORDINALITY AS a(v, n) ORDER BY n");
  query.bindText(1, array);
  std::vector<int64_t> values;
  while (query.next()) values.push_back(query.integer(0));
  return values;
}

TEST(ServerArrayTest, ListsReachTheServerAsTheSameValuesInOrder) {
  SKIP_WITHOUT_TEST_SERVER();
  std::unique_ptr<te::TableDatabase> db = ServerBackend().open();
  const std::vector<std::vector<int64_t>> numberLists = {
      {}, {7}, {std::numeric_limits<int64_t>::min(), -1, 0, std::numeric_limits<int64_t>::max()}};
  for (const std::vector<int64_t> &numbers : numberLists) {
    SCOPED_TRACE(te::serverArray(numbers));
    EXPECT_EQ(serverValuesOf(*db, te::serverArray(numbers), "bigint[]"), numbers);
  }
  const std::vector<std::vector<bool>> flagLists = {{}, {true}, {false, true, true, false}};
  for (const std::vector<bool> &flags : flagLists) {
    SCOPED_TRACE(te::serverArray(flags));
    std::vector<int64_t> expected(flags.begin(), flags.end());
    EXPECT_EQ(serverValuesOf(*db, te::serverArray(flags), "boolean[]::int[]"), expected);
  }
}

}  // namespace
}  // namespace storage_test
