// counter_table.cc: the counters table of the lock and update roles.
#include "counter_table.h"

#include "tabengine.h"

namespace hosts {

void createCounterTable(const std::string &name, int records) {
  // The order here must match the numbers in CounterField, and Id must stay first because goToId
  // searches by field 1.
  const char *names[] = {"Id", "Count", "Owner"};
  const char *types[] = {"N", "N", "A32"};
  require(te_table_create(name.c_str(), 3, names, types), "creating " + name);
  const int16_t key[] = {kCounterId};
  require(te_index_add(name.c_str(), 1, key, TE_INDEX_PRIMARY), "keying " + name);
  // Opened only once the primary index exists; the destructor closes the table even when a require
  // below throws.
  OpenTable table;
  require(table.open(name), "opening " + name);
  for (int id = 1; id <= records; ++id)
    require(addCounter(table, id, 0, ""), "adding record " + std::to_string(id));
}

// Emptying the buffer first keeps values of an earlier record out of the new one. The first call
// that fails stops the chain, and its code is returned.
int16_t addCounter(const OpenTable &table, double id, double count, const std::string &owner) {
  int16_t code = te_buffer_empty(table.buffer());
  if (code == TE_OK) code = te_put_number(table.buffer(), kCounterId, id);
  if (code == TE_OK) code = te_put_number(table.buffer(), kCounterCount, count);
  if (code == TE_OK) code = te_put_alpha(table.buffer(), kCounterOwner, owner.c_str());
  if (code == TE_OK) code = te_record_add(table.table(), table.buffer());
  return code;
}

// The new count is worked out from the buffer, not fetched from the table, so the record must have
// been read there first. A Count of 4 is stored as 5, and *count becomes 5 only after the replace
// succeeds; on failure it keeps its old value.
int16_t bumpCurrentCounter(const OpenTable &table, const std::string &owner, double *count) {
  double value = 0;
  int16_t code = te_get_number(table.buffer(), kCounterCount, &value);
  if (code == TE_OK) code = te_put_number(table.buffer(), kCounterCount, value + 1);
  if (code == TE_OK) code = te_put_alpha(table.buffer(), kCounterOwner, owner.c_str());
  if (code == TE_OK) code = te_record_replace(table.table(), table.buffer());
  if (code == TE_OK) *count = value + 1;
  return code;
}

}  // namespace hosts
