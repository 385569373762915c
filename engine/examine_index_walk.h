// examine_index_walk.h: whether an index of a table agrees with its
// records, seen through the engine's own operations: walking the table in
// the index's order visits every record once, in order of the index's
// fields; each record's number is its place in that walk; and going to
// record number k from a second handle gives the k-th record of the walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"

namespace te {

// An index to walk: 0 is the primary order (key order for a keyed table,
// physical order otherwise).
struct WalkedIndex {
  int16_t number = 0;
  std::vector<int16_t> fields;  // the fields it orders by; empty: no order to check
  bool caseSensitive = true;
};

// The primary order, then each maintained secondary and composite index.
std::vector<WalkedIndex> walkedIndexes(const Catalog &catalog);

// What a walk found: the problems (at most the limit; none when the index
// and the records agree), or that it could not be walked (problems empty):
// another session holds the table (heldResult 10 or 119), or other sessions
// kept writing during every attempt, so no walk saw one state (118).
struct WalkResult {
  std::vector<std::string> problems;
  int16_t heldResult = 0;
};

// Walks `index` of table `name` in the started session.
WalkResult walkIndex(const std::string &name, const Catalog &catalog, const WalkedIndex &index,
                     size_t limit);

}  // namespace te
