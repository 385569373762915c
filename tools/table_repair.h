// table_repair.h: rebuilding what `zamtab check` found damaged, through the
// engine: the primary key (which writes a new primary index stamp) and
// secondary and composite indexes. The table must not be open in any
// session.
#pragma once

#include <cstdint>
#include <string>

#include "table_catalog.h"

namespace zamtab {

// Adds the table's primary key again, which rebuilds the key index from
// the records and writes a new stamp (the old stamp is removed first only
// when the engine cannot read it). Needs an engine session; throws
// ToolError when the engine refuses or the table has no primary key.
void rebuildPrimaryKey(const std::string &table, const TableCatalog &catalog);

// Adds index `number` again (0: the primary key), which rebuilds it.
void rebuildIndex(const std::string &table, const TableCatalog &catalog, int16_t number);

}  // namespace zamtab
