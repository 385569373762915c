// table_repair.cc: index rebuilds.
#include "table_repair.h"

#include <cstdio>

#include "engine_results.h"
#include "engine_session.h"
#include "file_list.h"
#include "tabengine.h"
#include "tool_error.h"

namespace zamtab {
namespace {

int16_t addPrimaryKey(const std::string &table, const std::vector<int16_t> &key) {
  return te_index_add(table.c_str(), static_cast<int16_t>(key.size()), key.data(),
                      TE_INDEX_PRIMARY);
}

}  // namespace

// The stamp is only taken away when the engine cannot read it: removing a
// sound stamp first would leave the table unopenable should the rebuild be
// refused (for instance because another session has the table open).
void rebuildPrimaryKey(const std::string &table, const TableCatalog &catalog) {
  if (catalog.primaryKey.empty()) throw ToolError(table, "the table has no primary key");
  int16_t result = addPrimaryKey(table, catalog.primaryKey);
  if (result == kStampUnreadable) {
    std::remove(stampPath(table).c_str());
    result = addPrimaryKey(table, catalog.primaryKey);
  }
  checkEngine(result, table + ": rebuilding the primary key");
}

void rebuildIndex(const std::string &table, const TableCatalog &catalog, int16_t number) {
  if (number == 0) return rebuildPrimaryKey(table, catalog);
  checkEngine(te_index_add(table.c_str(), 1, &number, TE_INDEX_SECONDARY),
              table + ": rebuilding index " + std::to_string(number));
}

}  // namespace zamtab
