// server_view_text_test.cc: the engine's texts as the server's `records`
// view shows them. On a connection in the server's own text (UTF-8), a
// text of UTF-8 bytes reads as the characters it spells, and every text
// (bytes no UTF-8 holds, NUL bytes of a memo, the bytes of the characters
// that stand for bytes) reads back as its bytes once the characters that
// stand for bytes are turned back; field names the same as identifiers,
// and a statement's quoted texts as the view shows texts.
#include "server_view_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends.h"

namespace storage_test {
namespace {

struct Case {
  std::string bytes;
  bool utf8;  // a plain client reads the same bytes
};

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"plain ASCII", true},
      {"\x01\x1f tab\there \x7f", true},
      {"gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       true},
      {"\xf4\x8f\xbb\xbf", true},  // the last character before those that stand for bytes
      {"\xff", false},
      {"\xc3", false},
      {"\xc3\x28", false},
      {"\xc0\xaf", false},          // an overlong form
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf4\x8f\xbc\x80", false},  // a character that stands for a byte
      {"ok \xc3\xa9 then \xff", false},
  };
  return all;
}

class ServerViewText : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    db_ = ServerBackend().open();
    db_->execute("SET client_encoding TO 'UTF8'");
  }
  // The first column of `sql`'s row, with `bytes` bound as its one bytea
  // (?1, which may be written more than once).
  std::string shownWith(const std::string &sql, const std::string &bytes) {
    te::Query query(*db_, sql);
    query.bindBlob(1, bytes);
    EXPECT_TRUE(query.next()) << sql;
    return query.text(0);
  }
  std::unique_ptr<te::TableDatabase> db_;
};

TEST_F(ServerViewText, TextsReadAsCharactersOrBackAsTheirBytes) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Alpha values: kept one character per byte.
    const std::string alpha =
        shownWith("SELECT " + te::shownServerText("convert_from(?1::bytea, 'LATIN1')"), c.bytes);
    EXPECT_EQ(te::bytesOfShownText(alpha), c.bytes);
    if (c.utf8) {
      EXPECT_EQ(alpha, c.bytes);
    } else {
      EXPECT_NE(alpha, c.bytes);
    }
    // Memos: bytes, NUL bytes too.
    for (const std::string &memo :
         {c.bytes, std::string("\0", 1) + c.bytes + std::string("\0x", 2)}) {
      const std::string shown = shownWith("SELECT " + te::shownServerBytes("?1::bytea"), memo);
      EXPECT_EQ(te::bytesOfShownText(shown), memo);
    }
    EXPECT_EQ(shownWith("SELECT " + te::shownServerBytes("?1::bytea"), c.bytes), alpha);
  }
}

TEST_F(ServerViewText, NamesAndQuotedTextsAsTheViewShowsThem) {
  for (const Case &c : cases()) {
    for (const std::string &name : {c.bytes, "\"" + c.bytes + "\\", std::string("a\"b")}) {
      SCOPED_TRACE(::testing::PrintToString(name));
      te::Query query(*db_, "SELECT 1 AS " + te::shownServerIdentifier(name));
      ASSERT_TRUE(query.next());
      EXPECT_EQ(te::bytesOfShownText(query.columnName(0)), name);
      if (c.utf8 && name == c.bytes) {
        EXPECT_EQ(query.columnName(0), name);
      }
    }
    // A quoted text of a statement equals the value the view shows.
    std::string quoted = c.bytes;
    te::Query equal(*db_, te::statementForShownTexts(
                              "SELECT " + te::shownServerText("convert_from(?1::bytea, 'LATIN1')") +
                              " = '" + quoted + "'"));
    equal.bindBlob(1, c.bytes);
    ASSERT_TRUE(equal.next());
    EXPECT_EQ(equal.integer(0), 1) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace storage_test
