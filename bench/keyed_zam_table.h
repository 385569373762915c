// keyed_zam_table.h: the ZAMTABLE description of the benchmarks' keyed
// table (bench_tables.h) and its PDXOPEN, shared by the one-process and
// the many-process benchmarks so both open the table the same way.
#pragma once

#include <cstdio>
#include <string>

#include "bench_tables.h"
#include "zamtable.h"

namespace bench {

struct KeyedZamTable {
  DbTable table{};
  DbDefinition definition{};
  int16_t key[1] = {1};

  // Opens the keyed table `path` (without extension) in the running
  // session, in write mode with CODE as its primary key. Gives PDXOPEN's
  // result: null when the table is open, otherwise its failure text.
  const char *open(const std::string &path) {
    std::snprintf(table.name, sizeof table.name, "%s", path.c_str());
    table.openMode = 2;
    definition.fieldNames = const_cast<char **>(kFieldNames);
    definition.fieldTypes = const_cast<char **>(kFieldTypes);
    definition.fieldCount = 3;
    definition.primaryKey.keyFields = key;
    definition.primaryKey.keyFieldCount = 1;
    return PDXOPEN(&table, &definition, 0);
  }
};

}  // namespace bench
