// table_name.cc: the TABLE argument.
#include "table_name.h"

#include "tabengine.h"
#include "tool_error.h"

namespace zamtab {
namespace {

constexpr const char kDataSuffix[] = ".db";

// Whether the engine knows a table of that name (a bad name names none).
bool namesTable(const std::string &name) {
  int16_t exists = 0;
  return te_table_exists(name.c_str(), &exists) == 0 && exists != 0;
}

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string resolveTableName(const std::string &given) {
  if (given.empty()) throw ToolError("the table name is empty");
  if (!endsWith(given, kDataSuffix) || namesTable(given)) return given;
  std::string stripped = given.substr(0, given.size() - (sizeof kDataSuffix - 1));
  return namesTable(stripped) ? stripped : given;
}

}  // namespace zamtab
