// server_sql_test.cc: numbering `?` placeholders for the server: each one
// outside quoted text, quoted names and comments becomes $n, numbered
// ones keep their number and the next plain one counts on from the
// highest, and the parameter count is the highest number.
#include "server_sql.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace storage_test
