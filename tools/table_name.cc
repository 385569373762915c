// table_name.cc: the TABLE argument.
#include "table_name.h"

#include <sys/stat.h>

#include "tool_error.h"

namespace zamtab {
namespace {

constexpr const char kDataSuffix[] = ".db";

bool isFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string resolveTableName(const std::string &given) {
  if (given.empty()) throw ToolError("the table name is empty");
  if (isFile(given + kDataSuffix) || !endsWith(given, kDataSuffix) || !isFile(given)) return given;
  return given.substr(0, given.size() - (sizeof kDataSuffix - 1));
}

}  // namespace zamtab
