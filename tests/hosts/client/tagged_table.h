// tagged_table.h: the table the writer role fills and the verify role
// checks. Each record belongs to one writer (its Tag) and is numbered by
// it (Seq); each write of it has a Version, and its Payload and Sum follow
// from tag, seq and version alone, so a record that is not whole (parts of
// two writes, or of none) shows.
#pragma once

#include <string>

#include "engine_calls.h"

namespace hosts {

enum TaggedField : int16_t {
  kTaggedTag = 1,
  kTaggedSeq = 2,
  kTaggedVersion = 3,
  kTaggedPayload = 4,
  kTaggedSum = 5
};

// One write of a tagged record: what the writer sends and the log keeps.
struct TaggedWrite {
  std::string tag;
  double seq = 0;
  double version = 0;
};

// The longest tag a writer may use.
inline constexpr size_t kMaxTagLength = 16;

// Creates tagged table `name`, keyed on Tag and Seq. Throws EngineFailure.
void createTaggedTable(const std::string &name);

// The payload and the sum that the record of `write` holds.
std::string payloadOf(const TaggedWrite &write);
double sumOf(const std::string &payload);

// Fills the table's buffer with the whole record of `write`: the engine's
// result.
int16_t fillTagged(const OpenTable &table, const TaggedWrite &write);

// Makes the record of write.tag and write.seq current: the engine's result
// of the key search (89 when there is none).
int16_t goToTagged(const OpenTable &table, const TaggedWrite &write);

// True when the buffer holds exactly the record of `write`.
bool bufferHolds(const OpenTable &table, const TaggedWrite &write);

}  // namespace hosts
