// single_fixture.h: what the single-process engine tests share: a session
// started in a fresh folder of its own, tables made from "name:type"
// lists, and helpers that read a table in its open order.
//
// Their suites are named single_<concern> so that `ctest -R single_` runs
// exactly them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tabengine.h"

namespace engine_test {

// A field of a table to create: its name and its type text.
struct Field {
  std::string name;
  std::string type;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tabengine-single-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Refused locks come back quickly.
    setenv("TABENGINE_LOCK_WAIT_MS", "40", 1);
    ASSERT_EQ(te_session_start("TESTER", TE_SHARE_SHARED), 0);
  }
  void TearDown() override {
    te_session_end();
    unsetenv("TABENGINE_LOCK_WAIT_MS");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The path of table (or file) `name` in the test's folder.
  std::string path(const std::string &name) const { return folder_ + "/" + name; }
  bool fileExists(const std::string &name) const { return std::filesystem::exists(path(name)); }

  int16_t createTable(const std::string &name, const std::vector<Field> &fields) {
    std::vector<const char *> names, types;
    for (const Field &field : fields) {
      names.push_back(field.name.c_str());
      types.push_back(field.type.c_str());
    }
    return te_table_create(path(name).c_str(), static_cast<int16_t>(fields.size()), names.data(),
                           types.data());
  }
  // Makes fields 1..keyFields the primary key.
  int16_t addKey(const std::string &name, int16_t keyFields) {
    std::vector<int16_t> fields;
    for (int16_t no = 1; no <= keyFields; ++no) fields.push_back(no);
    return te_index_add(path(name).c_str(), keyFields, fields.data(), TE_INDEX_PRIMARY);
  }
  int16_t addSecondary(const std::string &name, int16_t indexNo) {
    return te_index_add(path(name).c_str(), 1, &indexNo, TE_INDEX_SECONDARY);
  }
  uint16_t openTable(const std::string &name, int16_t indexNo = 0) {
    uint16_t handle = 0;
    EXPECT_EQ(te_table_open(path(name).c_str(), &handle, indexNo, 1), 0) << name;
    return handle;
  }
  uint16_t openBuffer(uint16_t table) {
    uint16_t buffer = 0;
    EXPECT_EQ(te_buffer_open(table, &buffer), 0);
    return buffer;
  }

  // Adds a record whose alpha field 1 is `text` and short field 2 `number`
  // (tables of the form A.., S, ...).
  int16_t addRow(uint16_t table, uint16_t buffer, const std::string &text, int16_t number) {
    EXPECT_EQ(te_buffer_empty(buffer), 0);
    EXPECT_EQ(te_put_alpha(buffer, 1, text.c_str()), 0);
    EXPECT_EQ(te_put_short(buffer, 2, number), 0);
    return te_record_add(table, buffer);
  }
  // The alpha field 1 of the current record ("<code>" when it cannot be read).
  std::string currentText(uint16_t table, uint16_t buffer) {
    if (int16_t code = te_record_get(table, buffer)) return "<" + std::to_string(code) + ">";
    char text[256] = {};
    if (int16_t code = te_get_alpha(buffer, 1, sizeof text, text))
      return "<" + std::to_string(code) + ">";
    return text;
  }
  int16_t currentShort(uint16_t table, uint16_t buffer) {
    int16_t value = 0;
    EXPECT_EQ(te_record_get(table, buffer), 0);
    EXPECT_EQ(te_get_short(buffer, 2, &value), 0);
    return value;
  }
  int32_t currentNumber(uint16_t table) {
    int32_t number = -1;
    EXPECT_EQ(te_record_number(table, &number), 0);
    return number;
  }
  // Alpha field 1 of every record, first to last in the open order.
  std::vector<std::string> allTexts(uint16_t table, uint16_t buffer) {
    std::vector<std::string> texts;
    for (int16_t code = te_goto_first(table); code == 0; code = te_goto_next(table))
      texts.push_back(currentText(table, buffer));
    return texts;
  }
  // Same, last to first.
  std::vector<std::string> allTextsBackwards(uint16_t table, uint16_t buffer) {
    std::vector<std::string> texts;
    for (int16_t code = te_goto_last(table); code == 0; code = te_goto_prev(table))
      texts.push_back(currentText(table, buffer));
    return texts;
  }

  std::string folder_;
};

// Alpha key and a short: the shape most tests use.
inline const std::vector<Field> kNameAge = {{"Name", "A20"}, {"Age", "S"}};

}  // namespace engine_test

// The folder's tests live in namespace engine_test. Files begun before it
// settled on that name still open te_test; they see everything here until
// they move.
namespace te_test {
using namespace engine_test;
}  // namespace te_test
