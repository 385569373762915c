// property_order_test.cc: random adds, inserts, updates (key changes
// included) and deletes checked step by step against a plain in-memory
// model: record numbers, order, counts and searches, for a keyed table, an
// unkeyed table with inserts, and tables opened on a secondary index, in
// files of the layout new tables get and of the older one. The tables grow
// past several counted-index blocks and shrink again.
#include <algorithm>
#include <random>

#include "older_layout.h"
#include "single_fixture.h"

namespace engine_test {
namespace {

// A record of the model: field 1 Name (the key when keyed), field 2 Age
// (the secondary index), field 3 Tag (which record it is).
struct Row {
  std::string name;
  int16_t age = 0;
  std::string tag;
};

struct OrderCase {
  const char *label;
  bool keyed;
  int16_t openIndex;       // 0 primary order, 2 the index on Age
  bool olderFile = false;  // the file in the layout of older tables
};

// The table as the engine should have it: rows in physical order (keyed
// tables: in any order), and where the handle stands.
class Model {
 public:
  explicit Model(const OrderCase &c) : case_(c) {}

  // The rows in the handle's open order.
  std::vector<Row> view() const {
    std::vector<Row> rows = physical_;
    if (case_.keyed)
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row &a, const Row &b) { return a.name < b.name; });
    if (case_.openIndex == 2)
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row &a, const Row &b) { return a.age < b.age; });
    return rows;
  }
  // The 1-based number of the record tagged `tag` in the open order.
  int32_t numberOf(const std::string &tag) const {
    std::vector<Row> rows = view();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].tag == tag) return static_cast<int32_t>(i + 1);
    return 0;
  }
  bool nameTaken(const std::string &name) const {
    return std::any_of(physical_.begin(), physical_.end(),
                       [&](const Row &row) { return row.name == name; });
  }
  size_t physicalIndex(const std::string &tag) const {
    for (size_t i = 0; i < physical_.size(); ++i)
      if (physical_[i].tag == tag) return i;
    return physical_.size();
  }

  std::vector<Row> physical_;
  std::string current;  // the current record's tag; "" none
 private:
  OrderCase case_;
};

class PropertyOrder : public EngineTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const OrderCase &c = GetParam();
    ASSERT_EQ(createTable("t", {{"Name", "A20"}, {"Age", "S"}, {"Tag", "A12"}}), 0);
    if (c.keyed) {
      ASSERT_EQ(addKey("t", 1), 0);
    }
    ASSERT_EQ(addSecondary("t", 2), 0);
    if (c.olderFile) {
      ASSERT_EQ(makeOlderLayout(path("t.db")), SQLITE_OK);
      ASSERT_EQ(queryInteger(path("t.db"), "PRAGMA page_size"), 4096);
    }
    table_ = openTable("t", c.openIndex);
    buffer_ = openBuffer(table_);
  }

  std::string randomName() {
    std::string name;
    for (int i = 0; i < 5; ++i) name.push_back(static_cast<char>('a' + random_() % 6));
    return name;
  }
  int16_t randomAge() { return static_cast<int16_t>(random_() % 12); }

  void fill(const Row &row) {
    ASSERT_EQ(te_buffer_empty(buffer_), 0);
    ASSERT_EQ(te_put_alpha(buffer_, 1, row.name.c_str()), 0);
    ASSERT_EQ(te_put_short(buffer_, 2, row.age), 0);
    ASSERT_EQ(te_put_alpha(buffer_, 3, row.tag.c_str()), 0);
  }
  // The tag of the current record ("<code>" when there is none).
  std::string currentTag() {
    if (int16_t code = te_record_get(table_, buffer_)) return "<" + std::to_string(code) + ">";
    char tag[16] = {};
    EXPECT_EQ(te_get_alpha(buffer_, 3, sizeof tag, tag), 0);
    return tag;
  }
  // A row with a fresh tag and, on a keyed table, a name not in use.
  Row freshRow() {
    Row row{randomName(), randomAge(), "r" + std::to_string(++tags_)};
    while (GetParam().keyed && model_.nameTaken(row.name)) row.name = randomName();
    return row;
  }

  void addOrInsert(bool insert) {
    Row row = freshRow();
    fill(row);
    ASSERT_EQ(insert ? te_record_insert(table_, buffer_) : te_record_add(table_, buffer_), 0);
    size_t at = model_.physical_.size();
    if (insert && !GetParam().keyed && !model_.current.empty())
      at = model_.physicalIndex(model_.current);
    model_.physical_.insert(model_.physical_.begin() + static_cast<std::ptrdiff_t>(at), row);
    model_.current = row.tag;
  }

  void update() {
    if (model_.current.empty()) return addOrInsert(false);
    Row &row = model_.physical_[model_.physicalIndex(model_.current)];
    Row changed = row;
    if (random_() % 2) changed.name = randomName();
    if (random_() % 2) changed.age = randomAge();
    fill(changed);
    bool clash = GetParam().keyed && changed.name != row.name && model_.nameTaken(changed.name);
    ASSERT_EQ(te_record_replace(table_, buffer_), clash ? 97 : 0);
    if (!clash) row = changed;
  }

  void remove() {
    if (model_.current.empty()) return addOrInsert(false);
    int32_t number = model_.numberOf(model_.current);
    ASSERT_EQ(te_record_delete(table_), 0);
    model_.physical_.erase(model_.physical_.begin() +
                           static_cast<std::ptrdiff_t>(model_.physicalIndex(model_.current)));
    std::vector<Row> rows = model_.view();
    model_.current = static_cast<size_t>(number) <= rows.size() ? rows[number - 1].tag : "";
  }

  // Count, the current record's number, a random record number with its
  // neighbours, and searches by key and by Age agree with the model.
  void checkStep() {
    std::vector<Row> rows = model_.view();
    int32_t count = -1;
    ASSERT_EQ(te_record_count(table_, &count), 0);
    ASSERT_EQ(count, static_cast<int32_t>(rows.size()));
    if (!model_.current.empty()) {
      ASSERT_EQ(currentTag(), model_.current);
      ASSERT_EQ(currentNumber(table_), model_.numberOf(model_.current));
    }
    if (rows.empty()) return;
    int32_t n = static_cast<int32_t>(random_() % rows.size()) + 1;
    ASSERT_EQ(te_goto_number(table_, n), 0);
    ASSERT_EQ(currentTag(), rows[n - 1].tag);
    ASSERT_EQ(currentNumber(table_), n);
    int16_t next = te_goto_next(table_);
    ASSERT_EQ(next, static_cast<size_t>(n) < rows.size() ? 0 : 101);
    if (next == 0) {
      ASSERT_EQ(currentTag(), rows[n].tag);
    }
    ASSERT_EQ(te_goto_prev(table_), next == 0 ? 0 : n > 1 ? 0 : 102);
    model_.current = next == 0 ? rows[n - 1].tag : n > 1 ? rows[n - 2].tag : rows[0].tag;
    ASSERT_EQ(currentTag(), model_.current);

    const Row &sought = rows[random_() % rows.size()];
    fill(sought);
    ASSERT_EQ(te_search_field(table_, buffer_, 2, TE_SEARCH_FIRST), 0);
    auto firstOfAge = std::find_if(rows.begin(), rows.end(),
                                   [&](const Row &row) { return row.age == sought.age; });
    ASSERT_EQ(currentTag(), firstOfAge->tag);
    ASSERT_EQ(currentNumber(table_), firstOfAge - rows.begin() + 1);
    model_.current = firstOfAge->tag;
    if (!GetParam().keyed) return;
    fill(sought);  // reading the current record above refilled the buffer
    ASSERT_EQ(te_search_key(table_, buffer_, 1, TE_SEARCH_FIRST), 0);
    ASSERT_EQ(currentTag(), sought.tag);
    ASSERT_EQ(currentNumber(table_), model_.numberOf(sought.tag));
    model_.current = sought.tag;
  }

  // Reopened, so the counted index is read from the file afresh: every
  // record in order both ways, each with its record number, and every
  // record number leads to its record.
  void checkWholeOrder() {
    ASSERT_EQ(te_table_close(table_), 0);
    table_ = openTable("t", GetParam().openIndex);
    buffer_ = openBuffer(table_);
    std::vector<std::string> expected;
    for (const Row &row : model_.view()) expected.push_back(row.tag);
    std::vector<std::string> forward, backward;
    for (int16_t code = te_goto_first(table_); code == 0; code = te_goto_next(table_)) {
      forward.push_back(currentTag());
      ASSERT_EQ(currentNumber(table_), static_cast<int32_t>(forward.size()));
    }
    for (int16_t code = te_goto_last(table_); code == 0; code = te_goto_prev(table_))
      backward.push_back(currentTag());
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward, expected);
    ASSERT_EQ(backward, expected);
    for (size_t k = 1; k <= expected.size(); ++k) {
      ASSERT_EQ(te_goto_number(table_, static_cast<int32_t>(k)), 0);
      ASSERT_EQ(currentTag(), expected[k - 1]);
    }
    ASSERT_EQ(te_goto_number(table_, static_cast<int32_t>(expected.size() + 1)),
              expected.empty() ? 105 : 31);
    model_.current = expected.empty() ? "" : expected.back();
  }

  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
  Model model_{GetParam()};
  std::mt19937 random_{20261222};
  int tags_ = 0;
};

TEST_P(PropertyOrder, EveryStepAgreesWithTheModel) {
  constexpr int kSteps = 2400;
  for (int step = 0; step < kSteps; ++step) {
    bool growing = step < kSteps / 2;
    unsigned pick = random_() % 100;
    if (pick < (growing ? 40u : 15u))
      addOrInsert(false);
    else if (pick < (growing ? 65u : 30u))
      addOrInsert(true);
    else if (pick < (growing ? 80u : 55u))
      update();
    else
      remove();
    ASSERT_NO_FATAL_FAILURE(checkStep()) << "step " << step;
    if (step % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(checkWholeOrder()) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PropertyOrder,
    ::testing::Values(OrderCase{"Keyed", true, 0}, OrderCase{"UnkeyedWithInserts", false, 0},
                      OrderCase{"KeyedOnSecondary", true, 2},
                      OrderCase{"UnkeyedOnSecondary", false, 2},
                      OrderCase{"KeyedOlderFile", true, 0, true},
                      OrderCase{"UnkeyedOnSecondaryOlderFile", false, 2, true}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace engine_test
