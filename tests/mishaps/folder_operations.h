// folder_operations.h: engine operations on the test table "people" of a
// folder (a scratch mount), shared by the full-disk and read-only tests.
// Each runs in the calling child's session and gives its result code.
#pragma once

#include <string>

#include "mishap_support.h"

namespace mishaps::folder_ops {

namespace ops = engine_test::ops;
using engine_test::PeerState;

inline std::string tableIn(const std::string &folder) {
  return folder + "/people";
}

inline int16_t openTable(const std::string &folder) {
  PeerState state{tableIn(folder)};
  return ops::openTable(state, 0).code;
}

inline int16_t createTable(const std::string &folder) {
  PeerState state{folder + "/created"};
  return ops::createTable(state, 0).code;
}

inline int16_t copyTable(const std::string &folder) {
  return te_table_copy(tableIn(folder).c_str(), (folder + "/copied").c_str());
}

inline int16_t addIndex(const std::string &folder) {
  static const int16_t field = engine_test::kLabel;
  return te_index_add(tableIn(folder).c_str(), 1, &field, TE_INDEX_SECONDARY);
}

inline int16_t changeKey(const std::string &folder) {
  static const int16_t fields[] = {1, 2};
  return te_index_add(tableIn(folder).c_str(), 2, fields, TE_INDEX_PRIMARY);
}

inline int16_t dropKey(const std::string &folder) {
  return te_index_drop(tableIn(folder).c_str(), 0);
}

// Renames the table and, when that worked, back again.
inline int16_t renameTable(const std::string &folder) {
  int16_t code = te_table_rename(tableIn(folder).c_str(), (folder + "/renamed").c_str());
  if (code == 0) code = te_table_rename((folder + "/renamed").c_str(), tableIn(folder).c_str());
  return code;
}

}  // namespace mishaps::folder_ops
