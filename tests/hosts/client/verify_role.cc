// verify_role.cc: checks a tagged table, read whole in one read
// transaction, against its writers' logs: every acknowledged write there
// and whole, nothing else but the writes in hand when their writers ended.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "ack_log.h"
#include "roles.h"
#include "scan_values.h"
#include "tabengine.h"
#include "tagged_table.h"

namespace hosts {

namespace {

// What verify found, record by record, against the logs.
struct Findings {
  const Acknowledged *acked = nullptr;
  std::set<std::pair<std::string, double>> seen;
  long records = 0;
  long torn = 0;        // payload or sum not those of its own tag, seq and version
  long stale = 0;       // older than the last acknowledged version
  long unexpected = 0;  // a seq or version no writer had in hand
  long missing = 0;     // acknowledged but not there
  std::vector<std::string> examples;

  void bad(long &counter, const std::string &what) {
    ++counter;
    if (examples.size() < 10) examples.push_back(what);
  }
};

// Whether `write` is one its writer may have made: the last acknowledged
// version of a seq, or the one after it (in hand when the writer ended),
// or version 1 of the seq after its last one.
void judge(Findings &found, const TaggedWrite &write) {
  const std::string name = write.tag + " " + std::to_string(static_cast<long long>(write.seq)) +
                           " version " + std::to_string(static_cast<long long>(write.version));
  const auto writer = found.acked->versions.find(write.tag);
  if (writer == found.acked->versions.end()) return found.bad(found.unexpected, "no log: " + name);
  const std::vector<double> &versions = writer->second;
  const double seqs = static_cast<double>(versions.size());
  if (write.seq == seqs + 1 && write.version == 1) return;
  if (write.seq < 1 || write.seq > seqs || std::floor(write.seq) != write.seq)
    return found.bad(found.unexpected, "never acknowledged: " + name);
  const double last = versions[static_cast<size_t>(write.seq) - 1];
  if (write.version < last) return found.bad(found.stale, "older than acknowledged: " + name);
  if (write.version > last + 1) found.bad(found.unexpected, "never in hand: " + name);
}

int32_t verifyRecord(void *context, int32_t, int32_t fieldCount, const TeSqlValue *values) {
  Findings &found = *static_cast<Findings *>(context);
  ++found.records;
  if (fieldCount != 5) return found.bad(found.torn, "not a tagged table"), 1;
  const TaggedWrite write{scannedText(values[0]), scannedNumber(values[1]),
                          scannedNumber(values[2])};
  const std::string payload = payloadOf(write);
  if (scannedText(values[3]) != payload || scannedNumber(values[4]) != sumOf(payload))
    found.bad(found.torn,
              "not whole: " + write.tag + " " + std::to_string(static_cast<long long>(write.seq)));
  found.seen.insert({write.tag, write.seq});
  judge(found, write);
  return 0;
}

}  // namespace

int runVerify(const RoleArgs &role) {
  if (role.args.size() < 2) throw UsageError("wrong number of arguments");
  const Acknowledged acked = readAckLogs({role.args.begin() + 1, role.args.end()});
  OpenTable table;
  require(table.open(role.args[0]), "opening " + role.args[0]);
  Findings found;
  found.acked = &acked;
  require(te_records_scan(table.table(), verifyRecord, &found), "reading " + role.args[0]);
  for (const auto &[tag, versions] : acked.versions)
    for (size_t seq = 1; seq <= versions.size(); ++seq)
      if (!found.seen.contains({tag, static_cast<double>(seq)}))
        found.bad(found.missing, "missing: " + tag + " " + std::to_string(seq));
  std::printf(
      "verify records %ld acknowledged_writes %ld missing %ld torn %ld stale %ld unexpected %ld\n",
      found.records, acked.writes, found.missing, found.torn, found.stale, found.unexpected);
  for (const std::string &example : found.examples)
    std::printf("verify bad: %s\n", example.c_str());
  return found.missing + found.torn + found.stale + found.unexpected == 0 ? 0 : 1;
}

}  // namespace hosts
