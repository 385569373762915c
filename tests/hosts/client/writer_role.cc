// writer_role.cc: adds and replaces the records of one tag for a while,
// logging each write the engine acknowledged (durably, before the next)
// and carrying on through failures: a call that fails is counted with its
// result text and the same write is made again on the same handle (the
// engine's next call connects again after a lost connection) until it goes
// through. A write whose outcome
// was unknown (it failed, maybe after the server committed it) is made
// again, and an add that then finds its key in use must find its own
// record there. Ends at SIGTERM or SIGINT after the write in hand, or
// after SECONDS; a write still failing RECOVERY_SECONDS past the end is
// given up (exit 1).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "ack_log.h"
#include "roles.h"
#include "tabengine.h"
#include "tagged_table.h"

namespace hosts {

namespace {

constexpr double kRecoverySeconds = 60;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::atomic<bool> stopAsked{false};

void askStop(int) {
  stopAsked = true;
}

// Failed calls and the outages they made (runs of failures that a success
// ended, or that lasted to the end).
struct Outages {
  long failed = 0;
  long outages = 0;
  long recovered = 0;
  double longest = 0;
  bool inOutage = false;
  std::chrono::steady_clock::time_point began;
  std::map<std::string, int> texts;

  void failedCall(const std::string &what, int16_t code) {
    ++failed;
    ++texts[what + ": " + resultText(code)];
    if (inOutage) return;
    inOutage = true;
    ++outages;
    began = std::chrono::steady_clock::now();
  }
  void succeeded() {
    if (!inOutage) return;
    inOutage = false;
    ++recovered;
    longest = std::max(longest, secondsSince(began));
  }
};

class Writer {
 public:
  Writer(const std::string &table, const std::string &tag, const std::string &log)
      : name_(table), tag_(tag), log_(log, tag) {}

  // Writes until asked to stop or `seconds` are over; false when a write
  // could not be made within the recovery time.
  bool run(int seconds);
  void report() const;

 private:
  TaggedWrite next(long step);
  bool write(const TaggedWrite &write, double giveUpAt);
  int16_t attempt(const TaggedWrite &write, bool retried);

  std::string name_;
  std::string tag_;
  AckLog log_;
  OpenTable table_;
  std::vector<double> versions_;  // the last acknowledged version per seq
  long acknowledged_ = 0;
  Outages outages_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Even steps add the next seq; odd ones replace one of the records added,
// spread over all of them, with the next version.
TaggedWrite Writer::next(long step) {
  const double added = static_cast<double>(versions_.size());
  if (step % 2 == 0 || versions_.empty()) return {tag_, added + 1, 1};
  const size_t index = static_cast<size_t>((step * 7919) % static_cast<long>(versions_.size()));
  return {tag_, static_cast<double>(index + 1), versions_[index] + 1};
}

bool Writer::run(int seconds) {
  for (long step = 0; !stopAsked && secondsSince(start_) < seconds; ++step) {
    const TaggedWrite write = next(step);
    if (!this->write(write, seconds + kRecoverySeconds)) return false;
    log_.acknowledge(write);
    ++acknowledged_;
    if (write.seq > static_cast<double>(versions_.size())) versions_.push_back(0);
    versions_[static_cast<size_t>(write.seq) - 1] = write.version;
  }
  return true;
}

bool Writer::write(const TaggedWrite &write, double giveUpAt) {
  for (bool retried = false; secondsSince(start_) < giveUpAt; retried = true) {
    if (!table_.isOpen()) {
      const int16_t opened = table_.open(name_);
      if (opened != TE_OK) {
        outages_.failedCall("opening", opened);
        std::this_thread::sleep_for(kRetryPause);
        continue;
      }
    }
    const int16_t code = attempt(write, retried);
    if (code == TE_OK) {
      outages_.succeeded();
      return true;
    }
    outages_.failedCall("writing", code);
    std::this_thread::sleep_for(kRetryPause);
  }
  return false;
}

int16_t Writer::attempt(const TaggedWrite &write, bool retried) {
  te_call_begin();
  const bool adding = write.version == 1;
  int16_t code = adding ? int16_t{TE_OK} : goToTagged(table_, write);
  if (code == TE_OK) code = fillTagged(table_, write);
  if (code != TE_OK) return code;
  if (!adding) return te_record_replace(table_.table(), table_.buffer());
  code = te_record_add(table_.table(), table_.buffer());
  if (code != TE_ERR_KEY_VIOLATION || !retried) return code;
  // The add that failed went through after all: its record must be whole.
  code = goToTagged(table_, write);
  if (code == TE_OK) code = te_record_get(table_.table(), table_.buffer());
  if (code == TE_OK && !bufferHolds(table_, write))
    throw std::runtime_error("the record of a failed add is not the one it wrote");
  return code;
}

void Writer::report() const {
  std::printf(
      "writer %s acknowledged %ld failed %ld outages %ld recovered %ld longest_outage_ms %.0f\n",
      tag_.c_str(), acknowledged_, outages_.failed, outages_.outages, outages_.recovered,
      outages_.longest * 1000);
  for (const auto &[text, count] : outages_.texts)
    std::printf("failed %d: %s\n", count, text.c_str());
}

}  // namespace

int runWriter(const RoleArgs &role) {
  if (role.args.size() != 4) throw UsageError("wrong number of arguments");
  const std::string &tag = role.args[1];
  if (tag.empty() || tag.size() > kMaxTagLength || tag.find_first_of(" \t\n") != std::string::npos)
    throw UsageError("a tag is 1 to 16 characters without blanks");
  const int seconds = wholeNumber(role.args[3], "seconds");
  struct sigaction stop = {};
  stop.sa_handler = askStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  Writer writer(role.args[0], tag, role.args[2]);
  const bool whole = writer.run(seconds);
  writer.report();
  if (!whole) std::printf("writer %s gave up a write\n", tag.c_str());
  return whole ? 0 : 1;
}

}  // namespace hosts
