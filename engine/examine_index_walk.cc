// examine_index_walk.cc: walking a table in an index's order, through the
// engine's C operations, to see that the index agrees with the records.
#include "examine_index_walk.h"

#include "engine_error.h"
#include "tabengine.h"

namespace te {
namespace {

constexpr int16_t kAlphaBuffer = TE_MAX_ALPHA_WIDTH + 1;

// A field value as the walk compares it (memo fields are not read).
struct WalkValue {
  bool blank = true;
  std::string text;    // alpha
  double numeric = 0;  // short, number, date
  bool operator==(const WalkValue &other) const = default;
};

// An engine call inside the walk that did not give 0.
struct WalkFailure {
  int16_t code;
};

void must(int16_t code) {
  if (code != kOk) throw WalkFailure{code};
}

WalkValue readValue(uint16_t buffer, int16_t field, FieldKind kind) {
  WalkValue value;
  switch (kind) {
    case FieldKind::Alpha: {
      char text[kAlphaBuffer] = "";
      must(te_get_alpha(buffer, field, kAlphaBuffer, text));
      value.text = text;
      value.blank = value.text.empty();
      break;
    }
    case FieldKind::Short: {
      int16_t number = 0;
      must(te_get_short(buffer, field, &number));
      value.blank = number == TE_BLANK_SHORT;
      value.numeric = number;
      break;
    }
    case FieldKind::Number: {
      double number = 0;
      must(te_get_number(buffer, field, &number));
      value.blank = number != number;
      value.numeric = value.blank ? 0 : number;
      break;
    }
    case FieldKind::Date: {
      int32_t date = 0;
      must(te_get_date(buffer, field, &date));
      value.blank = date == TE_BLANK_DATE;
      value.numeric = date;
      break;
    }
    case FieldKind::Memo:
      break;
  }
  return value;
}

std::vector<WalkValue> readComparable(uint16_t buffer, const Catalog &catalog) {
  std::vector<WalkValue> values(catalog.fields.size());
  for (int no = 1; no <= catalog.fieldCount(); ++no)
    values[static_cast<size_t>(no - 1)] =
        readValue(buffer, static_cast<int16_t>(no), catalog.field(no).type.kind);
  return values;
}

std::string foldAsciiCase(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// -1, 0 or 1 as `a` sorts before, with or after `b` in the engine's order:
// blank first, texts by bytes (or ignoring ASCII case), the rest by value.
int compareValues(const WalkValue &a, const WalkValue &b, FieldKind kind, bool caseSensitive) {
  if (a.blank || b.blank) return a.blank == b.blank ? 0 : (a.blank ? -1 : 1);
  if (kind == FieldKind::Alpha) {
    const int order = caseSensitive ? a.text.compare(b.text)
                                    : foldAsciiCase(a.text).compare(foldAsciiCase(b.text));
    return (order > 0) - (order < 0);
  }
  return (a.numeric > b.numeric) - (a.numeric < b.numeric);
}

// A table handle on one index with one record buffer, closed when it goes.
class WalkHandle {
 public:
  WalkHandle(const std::string &name, int16_t indexNo) {
    must(te_table_open(name.c_str(), &table_, indexNo, 0));
    const int16_t opened = te_buffer_open(table_, &buffer_);
    if (opened != kOk) {
      te_table_close(table_);
      throw WalkFailure{opened};
    }
  }
  ~WalkHandle() {
    te_buffer_close(buffer_);
    te_table_close(table_);
  }
  WalkHandle(const WalkHandle &) = delete;
  WalkHandle &operator=(const WalkHandle &) = delete;
  uint16_t table() const { return table_; }
  uint16_t buffer() const { return buffer_; }

 private:
  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
};

class IndexWalk {
 public:
  IndexWalk(const std::string &name, const Catalog &catalog, const WalkedIndex &index, size_t limit)
      : catalog_(catalog),
        index_(index),
        limit_(limit),
        walker_(name, index.number),
        seeker_(name, index.number) {}

  std::vector<std::string> run() {
    int32_t count = 0;
    must(te_record_count(walker_.table(), &count));
    int16_t moved = te_goto_first(walker_.table());
    int32_t walked = 0;
    std::vector<WalkValue> previous;
    while (moved == kOk && problems_.size() < limit_) {
      ++walked;
      std::vector<WalkValue> current = visit(walked);
      if (walked > 1 && outOfOrder(previous, current))
        report("record " + std::to_string(walked) + " sorts before record " +
               std::to_string(walked - 1));
      previous = std::move(current);
      moved = te_goto_next(walker_.table());
    }
    if (moved != kEndOfTable && moved != kEmptyTable && problems_.size() < limit_) must(moved);
    if (problems_.empty() && walked != count)
      report("the table counts " + std::to_string(count) + " records, the walk in index order " +
             std::to_string(walked));
    return problems_;
  }

 private:
  std::vector<WalkValue> visit(int32_t walked) {
    must(te_record_get(walker_.table(), walker_.buffer()));
    std::vector<WalkValue> values = readComparable(walker_.buffer(), catalog_);
    int32_t number = 0;
    must(te_record_number(walker_.table(), &number));
    if (number != walked)
      report("record " + std::to_string(walked) + " of the walk gives itself number " +
             std::to_string(number));
    const int16_t found = te_goto_number(seeker_.table(), walked);
    if (found == kOk) must(te_record_get(seeker_.table(), seeker_.buffer()));
    if (found != kOk || values != readComparable(seeker_.buffer(), catalog_))
      report("going to record number " + std::to_string(walked) +
             " does not give the record found there in index order");
    return values;
  }

  bool outOfOrder(const std::vector<WalkValue> &before, const std::vector<WalkValue> &after) {
    for (int16_t field : index_.fields) {
      if (!catalog_.validField(field)) return false;
      const size_t i = static_cast<size_t>(field) - 1;
      const int order =
          compareValues(before[i], after[i], catalog_.field(field).type.kind, index_.caseSensitive);
      if (order != 0) return order > 0;
    }
    return false;
  }

  void report(std::string problem) {
    if (problems_.size() < limit_) problems_.push_back(std::move(problem));
  }

  const Catalog &catalog_;
  const WalkedIndex &index_;
  size_t limit_;
  WalkHandle walker_;
  WalkHandle seeker_;
  std::vector<std::string> problems_;
};

// How many times a walk is begun anew because other sessions wrote during
// it, before the check gives up and reports the table busy.
constexpr int kWalkAttempts = 5;

// The problem reported for an engine call that failed during a walk.
std::string unwalkable(const std::string &name, int16_t code) {
  return "cannot be walked: " + name + ": " + te_result_text(code);
}

// One walk on fresh handles: its problems, or a failed engine call inside
// it as the one problem "cannot be walked". A failure that means another
// session holds the table is thrown on.
std::vector<std::string> walkOnce(const std::string &name, const Catalog &catalog,
                                  const WalkedIndex &index, size_t limit) {
  try {
    return IndexWalk(name, catalog, index, limit).run();
  } catch (const WalkFailure &failure) {
    if (failure.code == kTableLocked || failure.code == kSharingViolation) throw;
    return {unwalkable(name, failure.code)};
  }
}

}  // namespace

std::vector<WalkedIndex> walkedIndexes(const Catalog &catalog) {
  WalkedIndex primary;
  for (int no = 1; no <= catalog.keyCount; ++no) primary.fields.push_back(static_cast<int16_t>(no));
  std::vector<WalkedIndex> indexes{primary};
  for (const auto &[number, index] : catalog.secondaries)
    if (index.maintained) indexes.push_back({number, index.fields, index.caseSensitive});
  return indexes;
}

// The walk goes through separate engine calls, each of which sees the
// newest commits, so only a walk during which no other session committed
// compares one state of the table with itself. A watching handle notes the
// table's change count (kept in the same transactions as the writes) before
// each walk and looks again after it; a walk that overlapped a commit is
// thrown away, whatever it found (problems or a failed call), and done
// again on fresh handles.
WalkResult walkIndex(const std::string &name, const Catalog &catalog, const WalkedIndex &index,
                     size_t limit) {
  try {
    WalkHandle watcher(name, index.number);
    for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
      must(te_table_refresh(watcher.table()));
      std::vector<std::string> problems = walkOnce(name, catalog, index, limit);
      int16_t changed = 0;
      must(te_table_changed(watcher.table(), &changed));
      if (!changed) return {std::move(problems), kOk};
    }
    return {{}, kTableBusy};
  } catch (const WalkFailure &failure) {
    if (failure.code == kTableLocked || failure.code == kSharingViolation)
      return {{}, failure.code};
    return {{unwalkable(name, failure.code)}, kOk};
  }
}

}  // namespace te
