// table_name.h: the TABLE argument of every command: a table is named by
// its path without extension ("data/people"); the name of its data file
// ("data/people.db") is taken as well, and so is the same name with ".db"
// for a table on a server.
#pragma once

#include <string>

namespace zamtab {

// `given`, or `given` without its ".db" when only that names a table (as
// the engine sees tables: needs a session). Throws ToolError for an empty
// name.
std::string resolveTableName(const std::string &given);

}  // namespace zamtab
