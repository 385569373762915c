// tagged_table.cc: the writer's tagged records.
#include "tagged_table.h"

#include <cmath>

#include "tabengine.h"

namespace hosts {

namespace {
// Must equal the A120 width given to Payload in createTaggedTable; bufferHolds also sizes its read
// buffer from it.
constexpr size_t kPayloadLength = 120;
}

void createTaggedTable(const std::string &name) {
  const char *names[] = {"Tag", "Seq", "Version", "Payload", "Sum"};
  const char *types[] = {"A16", "N", "N", "A120", "N"};
  require(te_table_create(name.c_str(), 5, names, types), "creating " + name);
  // goToTagged searches on two key fields, so it depends on this key being Tag, then Seq.
  const int16_t key[] = {kTaggedTag, kTaggedSeq};
  require(te_index_add(name.c_str(), 2, key, TE_INDEX_PRIMARY), "keying " + name);
}

// Tag "a", seq 3, version 2 give the piece "a.3.2;", whose 6 characters repeated 20 times fill the
// 120 exactly.
std::string payloadOf(const TaggedWrite &write) {
  const std::string piece = write.tag + "." + std::to_string(static_cast<long long>(write.seq)) +
                            "." + std::to_string(static_cast<long long>(write.version)) + ";";
  std::string payload;
  while (payload.size() < kPayloadLength) payload += piece;
  // The loop can overshoot by part of a piece, which is cut off here.
  payload.resize(kPayloadLength);
  return payload;
}

double sumOf(const std::string &payload) {
  // Taking the remainder at each byte keeps the sum below 1000000007, so the product fits a long
  // long and the result is exact as a double. "ab" gives 97, then 97 * 31 + 98 = 3105.
  long long sum = 0;
  for (size_t i = 0; i < payload.size(); ++i)
    sum = (sum * 31 + static_cast<unsigned char>(payload[i])) % 1000000007;
  return static_cast<double>(sum);
}

// The first failing call skips the rest and its code is returned, which can leave the buffer
// partly filled.
int16_t fillTagged(const OpenTable &table, const TaggedWrite &write) {
  const std::string payload = payloadOf(write);
  int16_t code = te_buffer_empty(table.buffer());
  if (code == TE_OK) code = te_put_alpha(table.buffer(), kTaggedTag, write.tag.c_str());
  if (code == TE_OK) code = te_put_number(table.buffer(), kTaggedSeq, write.seq);
  if (code == TE_OK) code = te_put_number(table.buffer(), kTaggedVersion, write.version);
  if (code == TE_OK) code = te_put_alpha(table.buffer(), kTaggedPayload, payload.c_str());
  if (code == TE_OK) code = te_put_number(table.buffer(), kTaggedSum, sumOf(payload));
  return code;
}

// This overwrites the table's buffer with just the key fields, so a caller replacing a record must
// call fillTagged after it, as Writer::attempt does.
int16_t goToTagged(const OpenTable &table, const TaggedWrite &write) {
  int16_t code = te_buffer_empty(table.buffer());
  if (code == TE_OK) code = te_put_alpha(table.buffer(), kTaggedTag, write.tag.c_str());
  if (code == TE_OK) code = te_put_number(table.buffer(), kTaggedSeq, write.seq);
  if (code == TE_OK) code = te_search_key(table.table(), table.buffer(), 2, TE_SEARCH_FIRST);
  return code;
}

bool bufferHolds(const OpenTable &table, const TaggedWrite &write) {
  // One byte more than the field width leaves room for the terminating zero.
  char tag[kMaxTagLength + 1] = "";
  char payload[kPayloadLength + 1] = "";
  double seq = NAN, version = NAN, sum = NAN;
  if (te_get_alpha(table.buffer(), kTaggedTag, sizeof tag, tag) != TE_OK ||
      te_get_number(table.buffer(), kTaggedSeq, &seq) != TE_OK ||
      te_get_number(table.buffer(), kTaggedVersion, &version) != TE_OK ||
      te_get_alpha(table.buffer(), kTaggedPayload, sizeof payload, payload) != TE_OK ||
      te_get_number(table.buffer(), kTaggedSum, &sum) != TE_OK)
    return false;
  const std::string expected = payloadOf(write);
  return write.tag == tag && write.seq == seq && write.version == version && expected == payload &&
         sumOf(expected) == sum;
}

}  // namespace hosts
