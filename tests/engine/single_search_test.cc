// single_search_test.cc: searching by the primary key's leading fields (46)
// and by one field (47) in their three modes, on keyed and unkeyed tables
// and on tables opened on a secondary or a composite index.
#include <algorithm>
#include <utility>

#include "single_fixture.h"

namespace engine_test {
namespace {

using Strings = std::vector<std::string>;

// Records as (Name, Number, City).
struct Row {
  const char *name;
  int16_t number;
  const char *city;
};

// Two tables share the same four fields. "keyed" has a primary key on Name and Number and a
// secondary index on City; "plain" has neither, so its records stay in the order they were added.
// Both are closed when SetUp ends, and the tests open handles of their own.
class SearchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Field 4 is a memo, which te_search_field has to refuse.
    const std::vector<Field> fields = {
        {"Name", "A10"}, {"Number", "S"}, {"City", "A10"}, {"Notes", "M5"}};
    ASSERT_EQ(createTable("keyed", fields), 0);
    ASSERT_EQ(addKey("keyed", 2), 0);
    ASSERT_EQ(addSecondary("keyed", 3), 0);
    // Given out of order, so a result in key order comes from the key: A 1 x, A 2 y, B 1 y, C 5 x.
    // By City and then key the order is A 1 x, C 5 x, A 2 y, B 1 y.
    fill("keyed", {{"C", 5, "x"}, {"A", 2, "y"}, {"B", 1, "y"}, {"A", 1, "x"}});
    ASSERT_EQ(createTable("plain", fields), 0);
    fill("plain", {{"b", 2, "p"}, {"a", 1, "q"}, {"b", 1, "p"}, {"c", 3, "q"}});
  }
  // Adds the rows through a handle of its own and closes it again. An ASSERT that fails in here
  // returns from fill alone; the caller goes on to its next statement with the failure recorded.
  void fill(const std::string &name, const std::vector<Row> &rows) {
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    for (const Row &row : rows) {
      ASSERT_EQ(te_buffer_empty(buffer), 0);
      ASSERT_EQ(te_put_alpha(buffer, 1, row.name), 0);
      ASSERT_EQ(te_put_short(buffer, 2, row.number), 0);
      ASSERT_EQ(te_put_alpha(buffer, 3, row.city), 0);
      ASSERT_EQ(te_record_add(table, buffer), 0);
    }
    ASSERT_EQ(te_table_close(table), 0);
  }
  // "Name Number City" of the current record.
  std::string current(uint16_t table) {
    // A buffer of its own keeps the sought values in the test's buffer intact, so a test can call
    // current() between two searches. Without a current record the text is the code in angle
    // brackets, "<101>", and is returned without number and city.
    uint16_t buffer = openBuffer(table);
    std::string text = currentText(table, buffer);
    if (text.front() != '<') {
      // Ten characters of an A10 field and the terminating null.
      char city[11] = {};
      int16_t number = 0;
      te_get_short(buffer, 2, &number);
      te_get_alpha(buffer, 3, sizeof city, city);
      text += " " + std::to_string(number) + " " + city;
    }
    te_buffer_close(buffer);
    return text;
  }
  // Puts the sought values into `buffer`: Name, and Number unless blank.
  void seek(uint16_t buffer, const char *name, int16_t number = -32768) {
    // Emptied first, so that no value of an earlier search or record stays in the fields not set
    // here. The default number, -32768, stands for a blank one.
    ASSERT_EQ(te_buffer_empty(buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, name), 0);
    ASSERT_EQ(te_put_short(buffer, 2, number), 0);
  }
};
using single_search = SearchTest;

// One te_search_key call and its outcome. `fields` tells how many leading key fields are compared:
// with 1 the number plays no part, with 2 both Name and Number must match. A search that leaves no
// record current is written as "<101>" in `current`.
struct KeySearch {
  const char *name;
  int16_t number;
  int16_t fields;
  int16_t mode;
  int16_t result;
  const char *current;  // after the search; "" when none
};

TEST_F(single_search, ByKeyInItsThreeModes) {
  // A closest search returns 0 for an exact match and 89 otherwise, but with 89 it still moves.
  // "AA" sorts after A 2 and before B 1, so B 1 y becomes current; so it does for (A, 3), which is
  // past (A, 2). "Z" is past every record and lands on the last, C 5 x, and a blank name lands on
  // the first. The other two modes leave no current record when they miss after a fresh open.
  const KeySearch cases[] = {
      {"A", -32768, 1, TE_SEARCH_FIRST, 0, "A 1 x"},
      {"A", 2, 2, TE_SEARCH_FIRST, 0, "A 2 y"},
      {"B", -32768, 1, TE_SEARCH_CLOSEST, 0, "B 1 y"},
      {"AA", -32768, 1, TE_SEARCH_FIRST, 89, "<101>"},
      {"AA", -32768, 1, TE_SEARCH_NEXT, 89, "<101>"},
      {"AA", -32768, 1, TE_SEARCH_CLOSEST, 89, "B 1 y"},
      {"A", 3, 2, TE_SEARCH_CLOSEST, 89, "B 1 y"},
      {"Z", -32768, 1, TE_SEARCH_CLOSEST, 89, "C 5 x"},
      {"", -32768, 1, TE_SEARCH_CLOSEST, 89, "A 1 x"},
  };
  for (const KeySearch &c : cases) {
    // Opened anew for each case, because a position left by the case before would change where
    // TE_SEARCH_NEXT starts and what a miss leaves current.
    uint16_t table = openTable("keyed");
    uint16_t buffer = openBuffer(table);
    seek(buffer, c.name, c.number);
    EXPECT_EQ(te_search_key(table, buffer, c.fields, c.mode), c.result) << c.name << " " << c.mode;
    EXPECT_EQ(current(table), c.current) << c.name << " " << c.mode;
    ASSERT_EQ(te_table_close(table), 0);
  }
}

// One leading field is compared, so both A records match and come in key order, A 1 before A 2.
TEST_F(single_search, NextMatchMovesOnFromTheCurrentRecord) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  seek(buffer, "A");
  // Nothing is current right after open, so the search for the next match begins with the first
  // record.
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_NEXT), 0);
  EXPECT_EQ(current(table), "A 1 x");
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_NEXT), 0);
  EXPECT_EQ(current(table), "A 2 y");
  // B 1 follows A 2 and does not match. The miss keeps A 2 y current, where a closest search would
  // have moved on.
  EXPECT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_NEXT), 89);
  EXPECT_EQ(current(table), "A 2 y");
  // A first-match search ignores the position and starts again from the top.
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 0);
  EXPECT_EQ(current(table), "A 1 x");
}

// After the last record was deleted there is no current record, so the
// next match is the first one, as right after open.
TEST_F(single_search, NextMatchAfterTheLastRecordWasDeletedIsTheFirst) {
  struct Case {
    const char *what;
    int16_t (*search)(uint16_t table, uint16_t buffer);
    const char *current;
  };
  // Each search sets just the field it compares, relying on the loop to have emptied the buffer
  // before the call.
  const Case cases[] = {
      {"by key",
       [](uint16_t table, uint16_t buffer) {
         te_put_alpha(buffer, 1, "A");
         return te_search_key(table, buffer, 1, TE_SEARCH_NEXT);
       },
       "A 1 x"},
      {"by field",
       [](uint16_t table, uint16_t buffer) {
         te_put_alpha(buffer, 3, "y");
         return te_search_field(table, buffer, 3, TE_SEARCH_NEXT);
       },
       "A 2 y"},
  };
  for (const Case &c : cases) {
    uint16_t table = openTable("keyed");
    uint16_t buffer = openBuffer(table);
    // The deletions add up, since both cases work on the same stored table. The first pass removes
    // C 5 x and the second B 1 y, so the search by City "y" runs on A 1 x and A 2 y. A further
    // case would start by deleting A 2 y, so mind the order when adding one.
    ASSERT_EQ(te_goto_last(table), 0) << c.what;
    ASSERT_EQ(te_record_delete(table), 0) << c.what;
    // Makes sure that the deletion really left no current record; otherwise the search would start
    // from a position and the test would prove nothing.
    ASSERT_EQ(te_record_get(table, buffer), 101) << c.what;
    ASSERT_EQ(te_buffer_empty(buffer), 0);
    EXPECT_EQ(c.search(table, buffer), 0) << c.what;
    EXPECT_EQ(current(table), c.current) << c.what;
    ASSERT_EQ(te_table_close(table), 0);
  }
}

TEST_F(single_search, ByKeyChecksTheFieldCountTheKeyAndTheMode) {
  uint16_t keyed = openTable("keyed");
  uint16_t buffer = openBuffer(keyed);
  seek(buffer, "A", 1);
  // The key has two fields, so 0 and 3 are the counts just outside its range.
  EXPECT_EQ(te_search_key(keyed, buffer, 0, TE_SEARCH_FIRST), 31);
  EXPECT_EQ(te_search_key(keyed, buffer, 3, TE_SEARCH_FIRST), 31);
  EXPECT_EQ(te_search_key(keyed, buffer, 1, 3), 33);
  EXPECT_EQ(te_search_key(keyed, buffer, 1, -1), 33);
  uint16_t plain = openTable("plain");
  uint16_t plainBuffer = openBuffer(plain);
  // Without a primary key there is nothing to search by, which has a code of its own, 95.
  EXPECT_EQ(te_search_key(plain, plainBuffer, 1, TE_SEARCH_FIRST), 95);
  ASSERT_EQ(createTable("empty", kNameAge), 0);
  ASSERT_EQ(addKey("empty", 1), 0);
  uint16_t empty = openTable("empty");
  uint16_t emptyBuffer = openBuffer(empty);
  // On a table without records even a closest search has nowhere to go. Both kinds of search then
  // give 105 instead of the 89 of an ordinary miss.
  EXPECT_EQ(te_search_key(empty, emptyBuffer, 1, TE_SEARCH_CLOSEST), 105);
  EXPECT_EQ(te_search_field(empty, emptyBuffer, 1, TE_SEARCH_CLOSEST), 105);
}

TEST_F(single_search, OnASecondaryIndexMatchesComeInItsOrder) {
  // Opened on the City index, while te_search_key goes on comparing the primary key's fields.
  uint16_t table = openTable("keyed", 3);
  uint16_t buffer = openBuffer(table);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"A", "C", "A", "B"}));  // by City, then key
  seek(buffer, "A");
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 0);
  EXPECT_EQ(current(table), "A 1 x");
  // In this order C 5 x stands between the two A records, so the next match has to step over a
  // record that does not match.
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_NEXT), 0);
  EXPECT_EQ(current(table), "A 2 y");
  // The closest record in key order, current in the open order.
  seek(buffer, "AB");
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_CLOSEST), 89);
  EXPECT_EQ(current(table), "B 1 y");
  // Shows which order the handle moves in: B 1 y is last by City, whereas in key order C 5 x would
  // follow it.
  EXPECT_EQ(te_goto_next(table), 101);
  ASSERT_EQ(te_put_alpha(buffer, 3, "y"), 0);
  // The search by field begins at the top of the open order although B 1 y is current, and A 2 y
  // is the first record there with City "y".
  ASSERT_EQ(te_search_field(table, buffer, 3, TE_SEARCH_FIRST), 0);
  EXPECT_EQ(current(table), "A 2 y");
}

// One te_search_field call and its outcome. A null `alpha` marks a search by number.
struct FieldSearch {
  int16_t field;
  const char *alpha;  // for fields 1 and 3
  int16_t number;     // for field 2
  int16_t mode;
  int16_t result;
  const char *current;
};

TEST_F(single_search, ByFieldInItsThreeModesOnAPlainTable) {
  // On a table without a key, closest still goes by value and not by position. "bb" lies between
  // "b" and "c" and finds c 3 q. Number 0 is below all stored ones, so the lowest, 1, is chosen; a
  // 1 q and b 1 p both hold it and the earlier record wins. Values above the highest, "zz" and 9,
  // end on c 3 q.
  const FieldSearch cases[] = {
      {1, "b", 0, TE_SEARCH_FIRST, 0, "b 2 p"},
      {3, "q", 0, TE_SEARCH_FIRST, 0, "a 1 q"},
      {2, nullptr, 1, TE_SEARCH_FIRST, 0, "a 1 q"},
      {1, "bb", 0, TE_SEARCH_FIRST, 89, "<101>"},
      {1, "bb", 0, TE_SEARCH_CLOSEST, 89, "c 3 q"},
      {1, "zz", 0, TE_SEARCH_CLOSEST, 89, "c 3 q"},
      {1, "", 0, TE_SEARCH_CLOSEST, 89, "a 1 q"},
      {2, nullptr, 0, TE_SEARCH_CLOSEST, 89, "a 1 q"},
      {2, nullptr, 2, TE_SEARCH_CLOSEST, 0, "b 2 p"},
      {2, nullptr, 9, TE_SEARCH_CLOSEST, 89, "c 3 q"},
  };
  for (const FieldSearch &c : cases) {
    uint16_t table = openTable("plain");
    uint16_t buffer = openBuffer(table);
    // Decided by the pointer and not by the text, so the case with "" does search for a blank
    // alpha value.
    if (c.alpha)
      ASSERT_EQ(te_put_alpha(buffer, c.field, c.alpha), 0);
    else
      ASSERT_EQ(te_put_short(buffer, c.field, c.number), 0);
    EXPECT_EQ(te_search_field(table, buffer, c.field, c.mode), c.result)
        << c.field << " " << (c.alpha ? c.alpha : "") << c.number;
    EXPECT_EQ(current(table), c.current) << c.field << " " << (c.alpha ? c.alpha : "") << c.number;
    ASSERT_EQ(te_table_close(table), 0);
  }
}

// The two "b" records are the first and the third added, with numbers 2 and 1. An order by value
// would return them the other way round, so the test tells the two apart. The final miss leaves
// the last match current.
TEST_F(single_search, ByFieldNextMatchFollowsThePhysicalOrder) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(te_put_alpha(buffer, 1, "b"), 0);
  ASSERT_EQ(te_search_field(table, buffer, 1, TE_SEARCH_NEXT), 0);
  EXPECT_EQ(current(table), "b 2 p");
  ASSERT_EQ(te_search_field(table, buffer, 1, TE_SEARCH_NEXT), 0);
  EXPECT_EQ(current(table), "b 1 p");
  EXPECT_EQ(te_search_field(table, buffer, 1, TE_SEARCH_NEXT), 89);
  EXPECT_EQ(current(table), "b 1 p");
}

TEST_F(single_search, ByFieldRefusesMemoFieldsBadNumbersAndModes) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  EXPECT_EQ(te_search_field(table, buffer, 4, TE_SEARCH_FIRST), 60);
  // The table has four fields, so 0, 5 and -1 are no field numbers. They give 75, while the memo
  // field, which exists but cannot be searched, gives 60.
  for (int16_t field : {0, 5, -1}) EXPECT_EQ(te_search_field(table, buffer, field, 0), 75);
  EXPECT_EQ(te_search_field(table, buffer, 1, 7), 33);
}

TEST_F(single_search, BlankValuesSortFirstAndMatchEachOther) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  // City is left blank as well, which the search by field below relies on.
  seek(buffer, "", 4);  // blank name, number 4
  ASSERT_EQ(te_record_add(table, buffer), 0);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"", "A", "A", "B", "C"}));
  seek(buffer, "");
  ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 0);
  // An empty name, the number 4 and an empty city, with the two separating blanks.
  EXPECT_EQ(current(table), " 4 ");
  // An emptied buffer holds a blank City, and the new record is the only one whose City is blank.
  ASSERT_EQ(te_buffer_empty(buffer), 0);
  ASSERT_EQ(te_search_field(table, buffer, 3, TE_SEARCH_FIRST), 0);
  EXPECT_EQ(current(table), " 4 ");
}

TEST_F(single_search, ACompositeIndexThatIgnoresCaseOrdersWithoutCase) {
  ASSERT_EQ(createTable("cities", {{"Name", "A10"}, {"Number", "S"}, {"City", "A10"}}), 0);
  fill("cities", {{"b", 1, "Paris"}, {"a", 1, "paris"}, {"c", 1, "ROME"}, {"d", 1, "amsterdam"}});
  // City leads and Name follows, so Name decides between cities that are equal without case.
  const int16_t fields[] = {3, 1};
  int16_t composite = 0;
  // The call hands back the number of the new composite in `composite`; addSecondary and openTable
  // take that number like any other index number.
  ASSERT_EQ(te_index_map(path("cities").c_str(), 2, fields, "3", 0, &composite), 0);
  ASSERT_EQ(addSecondary("cities", composite), 0);
  uint16_t table = openTable("cities", composite);
  uint16_t buffer = openBuffer(table);
  // Without case "paris" and "Paris" are equal and Name puts a before b, which gives d, a, b, c.
  // By bytes the capitals would come first: b, c, d, a.
  EXPECT_EQ(allTexts(table, buffer), (Strings{"d", "a", "b", "c"}));
  EXPECT_EQ(allTextsBackwards(table, buffer), (Strings{"c", "b", "a", "d"}));
  // Record numbers count along the open index from 1: d, a, b, so number 3 is "b".
  ASSERT_EQ(te_goto_number(table, 3), 0);
  EXPECT_EQ(currentText(table, buffer), "b");
  EXPECT_EQ(currentNumber(table), 3);
  ASSERT_EQ(te_put_alpha(buffer, 3, "ROME"), 0);
  ASSERT_EQ(te_search_field(table, buffer, 3, TE_SEARCH_FIRST), 0);
  EXPECT_EQ(currentText(table, buffer), "c");
  ASSERT_EQ(te_put_alpha(buffer, 3, "Rome"), 0);  // values compare by bytes
  EXPECT_EQ(te_search_field(table, buffer, 3, TE_SEARCH_FIRST), 89);
}

// Alpha values of any bytes: ASCII, UTF-8, bytes no UTF-8 holds, and the
// highest and lowest bytes. Keys, secondary and caseless orders follow the
// bytes (unsigned, a shorter value before the longer it begins), caseless
// ones folding ASCII letters alone, and a search finds each value by its
// bytes, whichever backend holds the table.
TEST_F(single_search, AlphaValuesOfAnyBytesOrderAndMatchByTheirBytes) {
  // Each value's position here is stored as its Number and identifies the record later. Some
  // literals are split because a hex escape takes in every hex digit that follows, so an A or a b
  // right after it would become part of the escape. The last value starts with an escaped
  // backslash and is plain text, so no value holds a null, at which c_str() would cut it off. The
  // values must stay distinct, since Name is the key.
  const Strings values = {"b",
                          "B",
                          "a\xff",
                          "a",
                          "\x7f",
                          "\x80",
                          "\xc3",
                          "\xc3\xa9",
                          "\xc3\x28",
                          "\xff",
                          "\xff\xfe",
                          "\x01",
                          "ab",
                          "\xe2\x82\xac",
                          "\xc3\x89"
                          "A",
                          "\xc3\xa9"
                          "a",
                          "\xf4\x8f\xbf\xbf",
                          "\xed\xa0\x80",
                          "\xc0\xaf",
                          "\\x00"};
  ASSERT_EQ(createTable("bytes", {{"Name", "A20"}, {"Number", "S"}, {"Copy", "A20"}}), 0);
  ASSERT_EQ(addKey("bytes", 1), 0);
  ASSERT_EQ(addSecondary("bytes", 3), 0);
  const int16_t fields[] = {3, 1};
  int16_t caseless = 0;
  ASSERT_EQ(te_index_map(path("bytes").c_str(), 2, fields, "caseless", 0, &caseless), 0);
  ASSERT_EQ(addSecondary("bytes", caseless), 0);
  {
    uint16_t table = openTable("bytes");
    uint16_t buffer = openBuffer(table);
    for (size_t i = 0; i < values.size(); ++i) {
      // Copy gets the same value as Name, so the key and the index on Copy must give one and the
      // same order. It is set first because addRow adds the record itself.
      ASSERT_EQ(te_put_alpha(buffer, 3, values[i].c_str()), 0);
      ASSERT_EQ(addRow(table, buffer, values[i], static_cast<int16_t>(i)), 0) << i;
    }
    ASSERT_EQ(te_table_close(table), 0);
  }
  Strings byBytes = values;
  // std::string compares its characters as unsigned bytes and puts a prefix before the longer
  // value, which is the very order the engine has to keep.
  std::sort(byBytes.begin(), byBytes.end());
  // Changes A to Z alone. Bytes above ASCII fall outside that range whether char is signed or not.
  auto folded = [](std::string text) {
    for (char &c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  Strings byFolded = values;
  // The value itself breaks ties between equal folded ones: "B" and "b" both fold to "b", and "B"
  // comes first because its byte is lower.
  std::sort(byFolded.begin(), byFolded.end(), [&](const std::string &a, const std::string &b) {
    return std::make_pair(folded(a), a) < std::make_pair(folded(b), b);
  });
  const std::pair<int16_t, const Strings *> orders[] = {
      {0, &byBytes}, {3, &byBytes}, {caseless, &byFolded}};
  for (const auto &[indexNo, expected] : orders) {
    SCOPED_TRACE("index " + std::to_string(indexNo));
    uint16_t table = openTable("bytes", indexNo);
    uint16_t buffer = openBuffer(table);
    EXPECT_EQ(allTexts(table, buffer), *expected);
    Strings backwards(expected->rbegin(), expected->rend());
    EXPECT_EQ(allTextsBackwards(table, buffer), backwards);
    ASSERT_EQ(te_table_close(table), 0);
  }
  uint16_t table = openTable("bytes");
  uint16_t buffer = openBuffer(table);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    ASSERT_EQ(te_buffer_empty(buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, values[i].c_str()), 0);
    ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 0);
    EXPECT_EQ(currentText(table, buffer), values[i]);
    EXPECT_EQ(currentShort(table, buffer), static_cast<int16_t>(i));
    // The values are distinct, so the position in the sorted list, counted from 1, is also the
    // record number in key order.
    auto rank = std::find(byBytes.begin(), byBytes.end(), values[i]) - byBytes.begin();
    EXPECT_EQ(currentNumber(table), rank + 1);
  }
  // Values between the stored ones find the next one in byte order.
  for (const std::string probe : {"\xc3\x29", "\x81", "a\xfe", "\xfe",
                                  "\xc3\xa9"
                                  "b"}) {
    SCOPED_TRACE("between: " + probe);
    ASSERT_EQ(te_buffer_empty(buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, probe.c_str()), 0);
    // No probe is a stored value, so the first greater one is the record a closest search must
    // find. "a\xfe" sorts after "ab" and before "a\xff", and finds the latter. The check that
    // follows guards the dereference: a probe above all stored values would have no next one.
    auto next = std::upper_bound(byBytes.begin(), byBytes.end(), probe);
    ASSERT_NE(next, byBytes.end());
    EXPECT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_CLOSEST), 89);
    EXPECT_EQ(currentText(table, buffer), *next);
  }
  ASSERT_EQ(te_table_close(table), 0);
}

}  // namespace
}  // namespace engine_test
