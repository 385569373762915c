// record_layout_test.cc: the record image layout by type strings, for
// 4-byte pointers (the worked example of the 16-bit interface) and for
// this platform's pointers.
#include "record_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::testing {
namespace {

// Checks how a table's type strings become the packed fields of a record image. describe()
// flattens the layouts into Expected rows, so one assertion compares kind, width, offset and size
// for a whole record, with the operator and printer below serving gtest. Passing 4 as the pointer
// size makes the results the same on any host; leaving it out uses the platform's own. The last
// tests cover the width parser and the conditions that end walkFields.
struct Expected {
  ImageFieldKind kind;
  int16_t width;
  size_t offset, size;
};

// The const_cast only fits the parameter type: the entries are string literals, so the layout code
// must never write through them. A null or empty entry still counts as a field and gets its own
// row.
std::vector<Expected> describe(std::vector<const char *> types, size_t pointerSize) {
  std::vector<Expected> fields;
  for (const FieldLayout &f : recordLayout(const_cast<char **>(types.data()),
                                           static_cast<int16_t>(types.size()), pointerSize))
    fields.push_back({f.kind, f.width, f.offset, f.size});
  return fields;
}

bool operator==(const Expected &a, const Expected &b) {
  return a.kind == b.kind && a.width == b.width && a.offset == b.offset && a.size == b.size;
}

void PrintTo(const Expected &e, std::ostream *out) {
  *out << "{kind " << static_cast<int>(e.kind) << ", width " << e.width << ", offset " << e.offset
       << ", size " << e.size << "}";
}

using K = ImageFieldKind;

TEST(RecordLayout, WorkedExampleWithFourBytePointers) {
  std::vector<const char *> types = {"A10", "S", "D", "N", "M20"};
  // Each offset is the previous offset plus the previous size. An alpha field takes its width plus
  // one byte, so S starts at 11, D at 13, N at 19 and M20 at 27; the memo takes 20 + 1 + 4 = 25
  // bytes and ends the record at 52.
  EXPECT_EQ(describe(types, 4), (std::vector<Expected>{{K::Alpha, 10, 0, 11},
                                                       {K::Short, 0, 11, 2},
                                                       {K::Date, 0, 13, 6},
                                                       {K::Number, 0, 19, 8},
                                                       {K::Memo, 20, 27, 25}}));
  EXPECT_EQ(recordSize(const_cast<char **>(types.data()), 5, 4), 52u);
  // The memo's pointer follows its 21 inline bytes: 27 + 21 = 48.
  EXPECT_EQ(recordLayout(const_cast<char **>(types.data()), 5, 4)[4].memoPointerOffset(), 48u);
}

TEST(RecordLayout, WorkedExampleWithThisPlatformsPointers) {
  std::vector<const char *> types = {"A10", "S", "D", "N", "M20"};
  const std::vector<FieldLayout> fields = recordLayout(const_cast<char **>(types.data()), 5);
  EXPECT_EQ(fields[4].offset, 27u);
  // Only the trailing pointer depends on the platform. With 8-byte pointers the memo takes 29
  // bytes and the record 56, while the offsets up to 48 stay as they are.
  EXPECT_EQ(fields[4].size, 21 + sizeof(void *));
  EXPECT_EQ(fields[4].memoPointerOffset(), 48u);
  EXPECT_EQ(recordSize(const_cast<char **>(types.data()), 5), 48 + sizeof(void *));
}

TEST(RecordLayout, LowerCaseLettersAreTheSameKinds) {
  EXPECT_EQ(describe({"a10", "s", "d", "n", "m20"}, 4), describe({"A10", "S", "D", "N", "M20"}, 4));
}

TEST(RecordLayout, OtherFirstCharactersTakeNoBytes) {
  // Unknown fields keep their row, so later fields keep their numbers, but they add nothing to the
  // offset: S stays at 11 after two of them. The 5 of "X5" is not taken as a width.
  EXPECT_EQ(describe({"A10", "X5", "", "S", "?"}, 4), (std::vector<Expected>{{K::Alpha, 10, 0, 11},
                                                                             {K::None, 0, 11, 0},
                                                                             {K::None, 0, 11, 0},
                                                                             {K::Short, 0, 11, 2},
                                                                             {K::None, 0, 13, 0}}));
  std::vector<const char *> six = {"A10", "S", "D", "N", "M20", "Z"};
  EXPECT_EQ(recordSize(const_cast<char **>(six.data()), 6, 4), 52u);
}

TEST(RecordLayout, NullTypeStringsAndArraysTakeNoBytes) {
  EXPECT_EQ(describe({nullptr, "S"}, 4),
            (std::vector<Expected>{{K::None, 0, 0, 0}, {K::Short, 0, 0, 2}}));
  // A null array counts as no fields even when the count says 3.
  EXPECT_EQ(recordSize(nullptr, 3), 0u);
  EXPECT_TRUE(recordLayout(nullptr, -1).empty());
}

TEST(RecordLayout, WidthsOfBareAndSuffixedLetters) {
  // Digits end at the first other character, so "M3b7" has width 3 and takes 3 + 1 + 4 = 8 bytes.
  // A bare letter has width 0 and still takes its extra byte.
  EXPECT_EQ(
      describe({"A", "M", "A10x", "M3b7"}, 4),
      (std::vector<Expected>{
          {K::Alpha, 0, 0, 1}, {K::Memo, 0, 1, 5}, {K::Alpha, 10, 6, 11}, {K::Memo, 3, 17, 8}}));
}

TEST(FieldWidth, ReadsLeadingDigitsAndNeverGoesNegative) {
  struct Case {
    const char *text;
    int16_t width;
  };
  // The limit is 32766 so that the width plus one byte, 32767, still fits a signed 16-bit value.
  for (const Case &c : {Case{"10", 10}, Case{"", 0}, Case{"x9", 0}, Case{"007", 7},
                        Case{"255", 255}, Case{"32766", 32766}, Case{"32767", kMaxFieldWidth},
                        Case{"70000", kMaxFieldWidth},  // 16-bit arithmetic would wrap to 4464
                        Case{"99999999999", kMaxFieldWidth}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.text ? c.text : "null");
    EXPECT_EQ(fieldWidth(c.text), c.width);
  }
}

TEST(FieldWidth, HugeWidthsStillGiveForwardOffsets) {
  EXPECT_EQ(describe({"A70000", "S"}, 4),
            (std::vector<Expected>{{K::Alpha, 32766, 0, 32767}, {K::Short, 0, 32767, 2}}));
}

TEST(RecordLayout, WalkStopsAtTheTablesFieldCount) {
  std::vector<const char *> types = {"A10", "S"};
  std::vector<int16_t> visited;
  walkFields(const_cast<char **>(types.data()), 2, 9, [&](const FieldLayout &field) -> int16_t {
    visited.push_back(field.number);
    return 0;
  });
  EXPECT_EQ(visited, (std::vector<int16_t>{1, 2}));
}

TEST(RecordLayout, WalkStopsAtTheFirstNonZeroVisit) {
  std::vector<const char *> types = {"A10", "S", "N"};
  std::vector<int16_t> visited;
  // The visitor's non-zero result is handed back unchanged, and field 3 is not visited.
  EXPECT_EQ(walkFields(const_cast<char **>(types.data()), 3, 3,
                       [&](const FieldLayout &field) -> int16_t {
                         visited.push_back(field.number);
                         return field.number == 2 ? 97 : 0;
                       }),
            97);
  EXPECT_EQ(visited, (std::vector<int16_t>{1, 2}));
}

}  // namespace
}  // namespace zt::testing
