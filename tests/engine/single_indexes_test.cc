// single_indexes_test.cc: adding (42) and dropping (43) indexes, composite
// definitions (79) and describing index files (80).
#include <cstdio>

#include "single_fixture.h"

namespace engine_test {
namespace {

using Strings = std::vector<std::string>;

// Name A10, Number S, City A10, Notes M5, with four records.
class IndexesTest : public EngineTest {
 protected:
  // The records go in as d/0/z, a/1/y, c/2/x, b/3/w (Name, Number, City). Stored order is then d a
  // c b, Name order a b c d and City order b c a d, so a list of names shows which order a table
  // was opened in.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(
        createTable("t", {{"Name", "A10"}, {"Number", "S"}, {"City", "A10"}, {"Notes", "M5"}}), 0);
    uint16_t table = openTable("t");
    uint16_t buffer = openBuffer(table);
    const char *cities[] = {"z", "y", "x", "w"};
    int i = 0;
    for (const char *name : {"d", "a", "c", "b"}) {
      // addRow fills fields 1 and 2 only, so the city is put afterwards and written with a replace
      // of the record just added. `i` moves on in the put, after both uses of this round.
      ASSERT_EQ(addRow(table, buffer, name, static_cast<int16_t>(i)), 0);
      ASSERT_EQ(te_put_alpha(buffer, 3, cities[i++]), 0);
      ASSERT_EQ(te_record_replace(table, buffer), 0);
    }
    ASSERT_EQ(te_table_close(table), 0);
  }
  // `count` is passed apart from `fields` so that tests can give a count that doesn't match the
  // list, such as -1 with one field.
  int16_t add(int16_t count, std::vector<int16_t> fields, int16_t kind) {
    return te_index_add(path("t").c_str(), count, fields.data(), kind);
  }
  // `number` is the result and is passed by reference so that a test can see whether a refused
  // call left it alone.
  int16_t map(std::vector<int16_t> fields, int16_t mode, int16_t &number, const char *label = "1") {
    return te_index_map(path("t").c_str(), static_cast<int16_t>(fields.size()), fields.data(),
                        label, mode, &number);
  }
  // Index 0 gives the primary key's order, or the stored order when the table has no key. Other
  // numbers open the table in that index's order.
  Strings namesInOrder(int16_t indexNo) {
    uint16_t table = openTable("t", indexNo);
    uint16_t buffer = openBuffer(table);
    Strings names = allTexts(table, buffer);
    te_table_close(table);
    return names;
  }
  // Unlike openTable, this hands a failing code back without failing the test. A handle that did
  // open is closed at once, so that it can't get in the way of later index changes.
  int16_t openCode(int16_t indexNo) {
    uint16_t handle = 0;
    int16_t code = te_table_open(path("t").c_str(), &handle, indexNo, 1);
    if (code == 0) te_table_close(handle);
    return code;
  }
  struct Description {
    int16_t code;
    std::string name;
    int16_t indexNo, count, mode, maintained;
  };
  Description describe(const std::string &fileName) {
    // The zeroed start gives the numbers and the name a defined value when the call fails and the
    // test looks at `code` alone.
    Description d{};
    char name[26] = {};
    d.code =
        te_index_describe(fileName.c_str(), name, &d.indexNo, &d.count, &d.mode, &d.maintained);
    d.name = name;
    return d;
  }
  // The suffix is the index number in lower-case hex with at least two digits: 3 gives ".X03",
  // 0x7f gives ".X7f" and 0xffff gives ".Xffff".
  std::string indexFile(int indexNo) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".X%02x", indexNo);
    return path("t") + suffix;
  }
};
using single_indexes = IndexesTest;

TEST_F(single_indexes, APrimaryKeyOrdersTheTableAndNeedsFieldsOneToN) {
  EXPECT_EQ(namesInOrder(0), (Strings{"d", "a", "c", "b"}));
  // A key must be the fields 1 to count, in that order. The list breaks this with no fields, a
  // negative count, more fields than the table's four, a start at field 2, a gap and a swapped
  // pair.
  const std::vector<std::pair<int16_t, std::vector<int16_t>>> bad = {
      {0, {1}}, {-1, {1}}, {5, {1, 2, 3, 4, 5}}, {1, {2}}, {2, {1, 3}}, {2, {2, 1}}};
  for (const auto &[count, fields] : bad)
    EXPECT_EQ(add(count, fields, TE_INDEX_PRIMARY), 33) << count;
  // The fields are 1 to 4 as required, but field 4 is a memo, which can't be part of a key; that
  // has its own code, 57.
  EXPECT_EQ(add(4, {1, 2, 3, 4}, TE_INDEX_PRIMARY), 57);
  EXPECT_EQ(add(1, {1}, 1), 33);
  EXPECT_EQ(add(1, {1}, 3), 33);
  ASSERT_EQ(add(1, {1}, TE_INDEX_PRIMARY), 0);
  EXPECT_EQ(namesInOrder(0), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(te_index_add(path("t").c_str(), 1, nullptr, TE_INDEX_PRIMARY), 33);
  EXPECT_EQ(te_index_add(path("none").c_str(), 1, std::vector<int16_t>{1}.data(), 0), 120);
}

TEST_F(single_indexes, DuplicateKeysGive97AndLeaveTheTableUnkeyed) {
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  // Now there are two records named "a", with numbers 1 and 7. They clash in a key on Name alone
  // but not in one on Name and Number, which is why the last add succeeds.
  ASSERT_EQ(addRow(table, buffer, "a", 7), 0);
  ASSERT_EQ(te_table_close(table), 0);
  EXPECT_EQ(add(1, {1}, TE_INDEX_PRIMARY), 97);
  // A failed add must not leave a key file behind, or the table would look keyed.
  EXPECT_FALSE(fileExists("t.px"));
  table = openTable("t");
  buffer = openBuffer(table);
  // A search by key on a table without one gives 95, the second sign that nothing of the refused
  // key remained.
  EXPECT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 95);
  ASSERT_EQ(te_table_close(table), 0);
  EXPECT_EQ(add(2, {1, 2}, TE_INDEX_PRIMARY), 0);
}

TEST_F(single_indexes, AddingAKeyAgainRebuildsItAndAnotherKeyReplacesIt) {
  ASSERT_EQ(add(1, {1}, TE_INDEX_PRIMARY), 0);
  ASSERT_EQ(add(1, {1}, TE_INDEX_PRIMARY), 0);
  EXPECT_EQ(namesInOrder(0), (Strings{"a", "b", "c", "d"}));
  // No drop is needed first: adding a different key takes the place of the old one.
  ASSERT_EQ(add(2, {1, 2}, TE_INDEX_PRIMARY), 0);
  EXPECT_EQ(openCode(0), 0);  // the stamp follows the new key
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  // SetUp gave "a" the number 1, so the key ("a", 1) is in the table and a search on both key
  // fields must find it.
  ASSERT_EQ(te_put_alpha(buffer, 1, "a"), 0);
  ASSERT_EQ(te_put_short(buffer, 2, 1), 0);
  EXPECT_EQ(te_search_key(table, buffer, 2, TE_SEARCH_FIRST), 0);
}

TEST_F(single_indexes, ASecondaryIndexOnAFieldIsNumberedByTheField) {
  // 121 until the index is added: being a field of the table isn't enough to open it by that
  // number.
  EXPECT_EQ(openCode(3), 121);
  ASSERT_EQ(add(1, {3}, TE_INDEX_SECONDARY), 0);
  // City runs w, x, y, z, which belong to b, c, a and d.
  EXPECT_EQ(namesInOrder(3), (Strings{"b", "c", "a", "d"}));
  EXPECT_EQ(add(1, {3}, TE_INDEX_SECONDARY), 0);  // exists: rebuilt
  EXPECT_EQ(add(1, {4}, TE_INDEX_SECONDARY), 57);
  // A secondary add takes one number, either a field's or a composite's. An order over several
  // fields has to be defined with te_index_map first.
  EXPECT_EQ(add(2, {1, 2}, TE_INDEX_SECONDARY), 33);
  for (int16_t number : {0, -1, 9, 300})
    EXPECT_EQ(add(1, {number}, TE_INDEX_SECONDARY), 121) << number;
}

TEST_F(single_indexes, ACompositeIsDefinedOnceAndOpensOnceAdded) {
  int16_t number = 0, again = 0, otherMode = 0, otherOrder = 0;
  ASSERT_EQ(map({3, 1}, 1, number), 0);
  // The table has four fields and numbers 1 to 4 name their single-field indexes, so a composite's
  // number has to lie above them.
  EXPECT_GT(number, 4);
  // The same fields, order and mode give the number already assigned, even under another label. A
  // different mode or field order, as below, makes a new composite.
  ASSERT_EQ(map({3, 1}, 1, again, "another label"), 0);
  EXPECT_EQ(again, number);
  ASSERT_EQ(map({3, 1}, 0, otherMode), 0);
  ASSERT_EQ(map({1, 3}, 1, otherOrder), 0);
  EXPECT_NE(otherMode, number);
  EXPECT_NE(otherOrder, number);
  EXPECT_NE(otherOrder, otherMode);
  // Defining a composite doesn't build it. It can be opened only after te_index_add is called with
  // its number.
  EXPECT_EQ(openCode(number), 121);
  ASSERT_EQ(add(1, {number}, TE_INDEX_SECONDARY), 0);
  EXPECT_EQ(namesInOrder(number), (Strings{"b", "c", "a", "d"}));
}

TEST_F(single_indexes, ACompositeDefinitionChecksItsArguments) {
  // Stays 77 through all the refused calls below, which shows that a number is written only on
  // success.
  int16_t number = 77;
  EXPECT_EQ(map({0}, 1, number), 75);
  EXPECT_EQ(map({5}, 1, number), 75);
  EXPECT_EQ(map({1, 4}, 1, number), 57);
  // A field may appear once in a composite; the repeat of field 1 is refused.
  EXPECT_EQ(map({1, 2, 1}, 1, number), 33);
  EXPECT_EQ(map({1}, 2, number), 33);
  EXPECT_EQ(map({}, 1, number), 31);
  // 26 characters are too long for a label, and the name array used with te_index_describe in
  // these tests has 26 bytes.
  EXPECT_EQ(map({1}, 1, number, std::string(26, 'l').c_str()), 33);
  EXPECT_EQ(map({1}, 1, number, nullptr), 33);
  EXPECT_EQ(te_index_map(path("t").c_str(), 1, std::vector<int16_t>{1}.data(), "1", 1, nullptr),
            33);
  EXPECT_EQ(number, 77);
}

TEST_F(single_indexes, DescribeNamesTheIndexedFieldOrTheComposite) {
  ASSERT_EQ(add(1, {3}, TE_INDEX_SECONDARY), 0);
  Description field = describe(indexFile(3));
  EXPECT_EQ(field.code, 0);
  EXPECT_EQ(field.name, "City");
  EXPECT_EQ(field.indexNo, 3);
  EXPECT_EQ(field.count, 1);
  EXPECT_EQ(field.mode, 1);
  EXPECT_EQ(field.maintained, 1);
  int16_t number = 0;
  // The label "3" is also the number of the City index, so the name below can only be right if it
  // comes from the definition and not from a field.
  ASSERT_EQ(map({3, 2}, 0, number, "3"), 0);
  Description defined = describe(indexFile(number));
  EXPECT_EQ(defined.code, 0);
  EXPECT_EQ(defined.name, "3");
  EXPECT_EQ(defined.count, 2);
  EXPECT_EQ(defined.mode, 0);
  // A composite that is defined but not added can already be described; 0 here tells it from one
  // that has been built, which gives 1 after the add below.
  EXPECT_EQ(defined.maintained, 0);
  ASSERT_EQ(add(1, {number}, TE_INDEX_SECONDARY), 0);
  EXPECT_EQ(describe(indexFile(number)).maintained, 1);
  std::string upper = path("t") + ".X0" + std::to_string(3);
  EXPECT_EQ(describe(upper).code, 0);
}

TEST_F(single_indexes, DescribeGives108ForOtherNames121ForNoIndexAnd120ForNoTable) {
  // Names that aren't a table path followed by ".X" and a hex number: suffix missing, no digits,
  // another letter, digits that aren't hex, too many digits, or no table name in front.
  for (const std::string &name :
       {path("t"), path("t") + ".X", path("t") + ".Y01", path("t") + ".Xzz", path("t") + ".X12345",
        std::string(".X01"), std::string("")})
    EXPECT_EQ(describe(name).code, 108) << name;
  // These names are well formed, so the answer is about the index and not the name. Fields 1 and 2
  // exist but have no index, which gives 121 just like a number that belongs to nothing.
  for (int number : {0, 1, 2, 0x7f, 0xffff})
    EXPECT_EQ(describe(indexFile(number)).code, 121) << number;
  EXPECT_EQ(describe(path("none") + ".X01").code, 120);
  int16_t out = 0;
  char name[26];
  EXPECT_EQ(te_index_describe(indexFile(1).c_str(), nullptr, &out, &out, &out, &out), 33);
  EXPECT_EQ(te_index_describe(indexFile(1).c_str(), name, &out, &out, &out, nullptr), 33);
  EXPECT_EQ(te_index_describe(nullptr, name, &out, &out, &out, &out), 33);
}

TEST_F(single_indexes, DroppingAnIndexRemovesItsOrderButACompositeKeepsItsDefinition) {
  ASSERT_EQ(add(1, {3}, TE_INDEX_SECONDARY), 0);
  int16_t number = 0;
  ASSERT_EQ(map({2}, 1, number), 0);
  ASSERT_EQ(add(1, {number}, TE_INDEX_SECONDARY), 0);
  ASSERT_EQ(te_index_drop(path("t").c_str(), 3), 0);
  EXPECT_EQ(openCode(3), 121);
  // An index on a field leaves nothing to describe once dropped, while the composite below can
  // still be described, with maintained back at 0.
  EXPECT_EQ(describe(indexFile(3)).code, 121);
  ASSERT_EQ(te_index_drop(path("t").c_str(), number), 0);
  EXPECT_EQ(openCode(number), 121);
  EXPECT_EQ(describe(indexFile(number)).maintained, 0);
  // The definition remains but there is no built order left to drop, so a second drop gives 121,
  // as for a field that was never indexed.
  EXPECT_EQ(te_index_drop(path("t").c_str(), number), 121);
  EXPECT_EQ(te_index_drop(path("t").c_str(), 2), 121);
  EXPECT_EQ(te_index_drop(path("t").c_str(), -5), 121);
}

TEST_F(single_indexes, DroppingIndexZeroDropsTheKeyEveryIndexAndTheStamp) {
  ASSERT_EQ(add(1, {1}, TE_INDEX_PRIMARY), 0);
  ASSERT_EQ(add(1, {3}, TE_INDEX_SECONDARY), 0);
  int16_t number = 0;
  ASSERT_EQ(map({2}, 1, number), 0);
  // Index 0 stands for everything together. Unlike a drop by number, it takes the composite's
  // definition too, so describing it gives 121 below.
  ASSERT_EQ(te_index_drop(path("t").c_str(), 0), 0);
  EXPECT_FALSE(fileExists("t.px"));
  EXPECT_EQ(openCode(3), 121);
  EXPECT_EQ(describe(indexFile(number)).code, 121);
  EXPECT_EQ(namesInOrder(0), (Strings{"d", "a", "c", "b"}));  // physical order again
  // Dropping index 0 when nothing is left succeeds, whereas dropping a missing index by its number
  // gives 121.
  EXPECT_EQ(te_index_drop(path("t").c_str(), 0), 0);
}

}  // namespace
}  // namespace engine_test
