// table_roles.cc: the roles that make the tables the others use, and
// list a counters table's records (Id, Count, Owner a line) as one read
// transaction sees them.
#include <cstdio>

#include "counter_table.h"
#include "roles.h"
#include "scan_values.h"
#include "tabengine.h"
#include "tagged_table.h"

namespace hosts {

namespace {

int32_t printCounter(void *, int32_t, int32_t fieldCount, const TeSqlValue *values) {
  if (fieldCount != 3) return 1;
  std::printf("%.0f %.0f %s\n", scannedNumber(values[0]), scannedNumber(values[1]),
              scannedText(values[2]).c_str());
  return 0;
}

}  // namespace

int runDump(const RoleArgs &role) {
  if (role.args.size() != 1) throw UsageError("wrong number of arguments");
  OpenTable table;
  require(table.open(role.args[0]), "opening " + role.args[0]);
  require(te_records_scan(table.table(), printCounter, nullptr), "reading " + role.args[0]);
  return 0;
}

int runCreate(const RoleArgs &role) {
  if (role.args.size() < 2) throw UsageError("wrong number of arguments");
  const std::string &shape = role.args[1];
  if (shape == "tagged" && role.args.size() == 2)
    createTaggedTable(role.args[0]);
  else if (shape == "counters" && role.args.size() == 3)
    createCounterTable(role.args[0], wholeNumber(role.args[2], "records"));
  else
    throw UsageError("a table is `counters RECORDS` or `tagged`");
  std::printf("created %s\n", role.args[0].c_str());
  return 0;
}

}  // namespace hosts
