// storage_check.h: SQLite's own integrity check of a table's file NAME.db
// (pages, records and every SQLite index against its rows), read-only.
#pragma once

#include <string>
#include <vector>

namespace zamtab {

// What the integrity check finds wrong, at most `limit` findings; empty
// when the file is sound. Throws ToolError when the file cannot be read.
std::vector<std::string> storageProblems(const std::string &table, int limit);

}  // namespace zamtab
