// multi_freshness_test.cc: a read never answers from what a session
// remembers once another process has committed. Each round a reader
// process reads the table all over (so its connection remembers records,
// ranks and the count), a writer process commits one kind of write and
// tells the reader (through the test's channels) what the table holds now,
// and the reader's very next read of one kind must show exactly that:
// every kind of write against every kind of read, round after round, with
// the reader marking its calls (te_call_begin, as the library does) and
// without.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// One record: the key (field 1, N), a tag naming the record for good
// (field 2, A12) and a small value (field 3, S, with a secondary index in
// some rounds).
struct Row {
  int32_t key = 0;
  char tag[12] = {};
  int16_t value = 0;
};

constexpr int kMostRows = 96;

// The table's records in key order, as the writer left them.
struct Snapshot {
  int32_t count = 0;
  Row rows[kMostRows];
  Row focus;              // the record the write was about
  int32_t focusGone = 0;  // 1: it was deleted
  int32_t failure = 0;    // non-zero: the write failed with this code
  char what[120] = {};    // where the writer failed
};

enum class Write { Add, Insert, Replace, Delete, KeyChange, IndexAdd, IndexDrop, CopyOver, kinds };
enum class Read { ByNumber, Next, Prev, First, Last, ByKey, ByField, Count, Number, kinds };

const char *const kWriteNames[] = {"add",        "insert",    "replace",    "delete",
                                   "key change", "index add", "index drop", "copy over"};
const char *const kReadNames[] = {"by number", "next",     "previous", "first",        "last",
                                  "by key",    "by field", "count",    "record number"};

// A round: what the writer does and how the reader reads afterwards.
struct Round {
  Write write;
  Read read;
};
Round roundOf(int n) {
  int writes = static_cast<int>(Write::kinds), reads = static_cast<int>(Read::kinds);
  return Round{static_cast<Write>(n % writes), static_cast<Read>((n / writes) % reads)};
}
bool needsTableClosed(Write write) {
  return write == Write::IndexAdd || write == Write::IndexDrop || write == Write::CopyOver;
}

// Parent to reader: warm up for round `round` (expected: the table before
// the write), or check round `round` against `expected` (the table after).
struct ReaderTask {
  int32_t round = 0;
  int32_t check = 0;
  Snapshot expected;
};
struct ReaderAnswer {
  int32_t ok = 0;
  char what[200] = {};
};

// Fails the current read with a text.
struct Mismatch {
  std::string what;
};

void expectCode(int16_t got, int16_t want, const char *what) {
  if (got != want)
    throw Mismatch{std::string(what) + " gave " + std::to_string(got) + ", expected " +
                   std::to_string(want)};
}

// ---- The writer -------------------------------------------------------

class Writer {
 public:
  Writer(std::string table, std::string side) : table_(std::move(table)), side_(std::move(side)) {}

  // Opens the table and notes what it holds (the test made it in key order).
  int16_t start(const std::vector<Row> &rows) {
    rows_ = rows;
    for (const Row &row : rows_) used_.push_back(row.key);
    return open();
  }

  Snapshot write(Write kind) {
    Snapshot after;
    try {
      apply(kind, after);
    } catch (const Mismatch &failed) {
      after.failure = 1;
      std::snprintf(after.what, sizeof after.what, "%s", failed.what.c_str());
    }
    std::sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) { return a.key < b.key; });
    after.count = static_cast<int32_t>(rows_.size());
    std::copy(rows_.begin(), rows_.end(), after.rows);
    return after;
  }

 private:
  int16_t open() {
    int16_t code = te_table_open(table_.c_str(), &handle_, 0, 0);
    if (code == 0) code = te_buffer_open(handle_, &buffer_);
    return code;
  }
  void close() { expectCode(te_table_close(handle_), 0, "writer's close"); }

  void apply(Write kind, Snapshot &after) {
    switch (kind) {
      case Write::Add:
      case Write::Insert: {
        Row row = newRow();
        put(row);
        expectCode(kind == Write::Add ? te_record_add(handle_, buffer_)
                                      : te_record_insert(handle_, buffer_),
                   0, "add");
        rows_.push_back(row);
        after.focus = row;
        return;
      }
      case Write::Replace:
      case Write::KeyChange: {
        Row &row = rows_[pick()];
        goTo(row);
        if (kind == Write::Replace)
          row.value = static_cast<int16_t>(random_() % 7);
        else
          row.key = freshKey();
        put(row);
        expectCode(te_record_replace(handle_, buffer_), 0, "replace");
        after.focus = row;
        return;
      }
      case Write::Delete: {
        size_t at = pick();
        goTo(rows_[at]);
        expectCode(te_record_delete(handle_), 0, "delete");
        after.focus = rows_[at];
        after.focusGone = 1;
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
        return;
      }
      case Write::IndexAdd:
      case Write::IndexDrop: {
        close();
        int16_t field = 3;
        expectCode(kind == Write::IndexAdd ? te_index_add(table_.c_str(), 1, &field, 2)
                                           : te_index_drop(table_.c_str(), 3),
                   0, "index change");
        expectCode(open(), 0, "writer's open");
        after.focus = rows_[pick()];
        return;
      }
      case Write::CopyOver: {
        close();
        // A copy of the table with one more record takes its place.
        expectCode(te_table_copy(table_.c_str(), side_.c_str()), 0, "copy");
        uint16_t side = 0, buffer = 0;
        expectCode(te_table_open(side_.c_str(), &side, 0, 0), 0, "open of the copy");
        expectCode(te_buffer_open(side, &buffer), 0, "buffer on the copy");
        Row row = newRow();
        putInto(buffer, row);
        expectCode(te_record_add(side, buffer), 0, "add to the copy");
        expectCode(te_table_close(side), 0, "close of the copy");
        expectCode(te_table_copy(side_.c_str(), table_.c_str()), 0, "copy over");
        expectCode(te_table_delete(side_.c_str()), 0, "delete of the copy");
        expectCode(open(), 0, "writer's open");
        rows_.push_back(row);
        after.focus = row;
        return;
      }
      case Write::kinds:
        break;
    }
  }

  size_t pick() { return random_() % rows_.size(); }
  int32_t freshKey() {
    for (;;) {
      auto key = static_cast<int32_t>(1 + random_() % 100000);
      if (std::find(used_.begin(), used_.end(), key) == used_.end()) {
        used_.push_back(key);
        return key;
      }
    }
  }
  Row newRow() {
    Row row;
    row.key = freshKey();
    std::snprintf(row.tag, sizeof row.tag, "r%d", ++made_);
    row.value = static_cast<int16_t>(random_() % 7);
    return row;
  }
  void putInto(uint16_t buffer, const Row &row) {
    expectCode(te_put_number(buffer, 1, row.key), 0, "put key");
    expectCode(te_put_alpha(buffer, 2, row.tag), 0, "put tag");
    expectCode(te_put_short(buffer, 3, row.value), 0, "put value");
  }
  void put(const Row &row) { putInto(buffer_, row); }
  // Makes `row` current, found by its key.
  void goTo(const Row &row) {
    expectCode(te_put_number(buffer_, 1, row.key), 0, "put key");
    expectCode(te_search_key(handle_, buffer_, 1, TE_SEARCH_FIRST), 0, "writer's search");
  }

  std::string table_, side_;
  uint16_t handle_ = 0, buffer_ = 0;
  std::vector<Row> rows_;
  std::vector<int32_t> used_;
  int made_ = 1000;
  std::minstd_rand random_{20261224};
};

// ---- The reader -------------------------------------------------------

class Reader {
 public:
  Reader(std::string table, bool marksCalls) : table_(std::move(table)), marks_(marksCalls) {}

  // Before round `n`'s write: reads all of `before` (every record in
  // order, then each by number) so the connection remembers it, and stands
  // on one record. Closes the table when the write needs it closed.
  void warmUp(int n, const Snapshot &before) {
    if (!handle_) expectCode(open(), 0, "reader's open");
    call();
    expectCode(te_goto_first(handle_), 0, "warm-up first");
    for (int i = 1; i < before.count; ++i) expectCode(te_goto_next(handle_), 0, "warm-up next");
    for (int i = 1; i <= before.count; ++i) {
      call();
      expectCode(te_goto_number(handle_, i), 0, "warm-up by number");
      expectSame(current(), before.rows[i - 1], "warm-up by number");
    }
    int32_t count = 0;
    expectCode(te_record_count(handle_, &count), 0, "warm-up count");
    standing_ = before.rows[n % before.count];
    call();
    stand(standing_);
    expectCode(te_record_number(handle_, &reported_), 0, "warm-up number");
    if (needsTableClosed(roundOf(n).write)) {
      expectCode(te_table_close(handle_), 0, "reader's close");
      handle_ = 0;
    }
  }

  // After round `n`'s write: the very next read must show `after`.
  void check(int n, const Snapshot &after) {
    bool reopened = !handle_;
    if (reopened) {
      expectCode(open(), 0, "reader's open");
      stand(standing_);
      expectCode(te_record_number(handle_, &reported_), 0, "number after the open");
    }
    call();
    const Row *rows = after.rows;
    const Row *end = rows + after.count;
    auto rankOfTag = [&](const char *tag) -> const Row * {
      return std::find_if(rows, end, [&](const Row &row) { return !std::strcmp(row.tag, tag); });
    };
    switch (roundOf(n).read) {
      case Read::ByNumber: {
        // The number last reported goes back to the same record: another.
        int32_t number = 1 + n % after.count;
        if (number == reported_) number = number % after.count + 1;
        expectCode(te_goto_number(handle_, number), 0, "by number");
        expectSame(current(), rows[number - 1], "by number");
        return;
      }
      case Read::Next: {
        const Row *next = std::upper_bound(
            rows, end, standing_.key, [](int32_t key, const Row &row) { return key < row.key; });
        expectCode(te_goto_next(handle_), next == end ? TE_ERR_END_OF_TABLE : 0, "next");
        if (next != end) expectSame(current(), *next, "next");
        return;
      }
      case Read::Prev: {
        const Row *first = std::lower_bound(
            rows, end, standing_.key, [](const Row &row, int32_t key) { return row.key < key; });
        expectCode(te_goto_prev(handle_), first == rows ? TE_ERR_START_OF_TABLE : 0, "previous");
        if (first != rows) expectSame(current(), *(first - 1), "previous");
        return;
      }
      case Read::First:
        expectCode(te_goto_first(handle_), 0, "first");
        expectSame(current(), rows[0], "first");
        return;
      case Read::Last:
        expectCode(te_goto_last(handle_), 0, "last");
        expectSame(current(), rows[after.count - 1], "last");
        return;
      case Read::ByKey: {
        expectCode(te_put_number(buffer_, 1, after.focus.key), 0, "put key");
        expectCode(te_search_key(handle_, buffer_, 1, TE_SEARCH_FIRST),
                   after.focusGone ? TE_ERR_RECORD_NOT_FOUND : 0, "by key");
        if (!after.focusGone) expectSame(current(), after.focus, "by key");
        return;
      }
      case Read::ByField: {
        // The tag names one record; the value many (the first in key order).
        bool byTag = n % 2 == 0;
        int16_t code = byTag ? te_put_alpha(buffer_, 2, after.focus.tag)
                             : te_put_short(buffer_, 3, after.focus.value);
        expectCode(code, 0, "put field");
        const Row *want =
            byTag ? rankOfTag(after.focus.tag) : std::find_if(rows, end, [&](const Row &row) {
              return row.value == after.focus.value;
            });
        expectCode(te_search_field(handle_, buffer_, byTag ? 2 : 3, TE_SEARCH_FIRST),
                   want == end ? TE_ERR_RECORD_NOT_FOUND : 0, "by field");
        if (want != end) expectSame(current(), *want, "by field");
        return;
      }
      case Read::Count: {
        int32_t count = 0;
        expectCode(te_record_count(handle_, &count), 0, "count");
        if (count != after.count)
          throw Mismatch{"count " + std::to_string(count) + ", expected " +
                         std::to_string(after.count)};
        return;
      }
      case Read::Number: {
        const Row *now = rankOfTag(standing_.tag);
        int32_t number = 0;
        if (reopened && now == end) return;  // a reopened handle stands on no deleted record
        expectCode(te_record_number(handle_, &number), now == end ? TE_ERR_RECORD_DELETED : 0,
                   "record number");
        if (now != end && number != now - rows + 1)
          throw Mismatch{"record number " + std::to_string(number) + ", expected " +
                         std::to_string(now - rows + 1)};
        return;
      }
      case Read::kinds:
        break;
    }
  }

 private:
  int16_t open() {
    int16_t code = te_table_open(table_.c_str(), &handle_, 0, 0);
    if (code == 0) code = te_buffer_open(handle_, &buffer_);
    return code;
  }
  void call() {
    if (marks_) expectCode(te_call_begin(), 0, "call begin");
  }
  // Makes the record with `row`'s key current; a record gone leaves the
  // handle before the first.
  void stand(const Row &row) {
    expectCode(te_put_number(buffer_, 1, row.key), 0, "put key");
    int16_t code = te_search_key(handle_, buffer_, 1, TE_SEARCH_FIRST);
    if (code != 0 && code != TE_ERR_RECORD_NOT_FOUND) expectCode(code, 0, "stand");
  }
  Row current() {
    expectCode(te_record_get(handle_, buffer_), 0, "get");
    Row row;
    double key = 0;
    expectCode(te_get_number(buffer_, 1, &key), 0, "get key");
    row.key = static_cast<int32_t>(key);
    expectCode(te_get_alpha(buffer_, 2, sizeof row.tag, row.tag), 0, "get tag");
    expectCode(te_get_short(buffer_, 3, &row.value), 0, "get value");
    return row;
  }
  static void expectSame(const Row &got, const Row &want, const char *what) {
    if (got.key != want.key || std::strcmp(got.tag, want.tag) || got.value != want.value)
      throw Mismatch{std::string(what) + " read " + got.tag + " key " + std::to_string(got.key) +
                     " value " + std::to_string(got.value) + ", expected " + want.tag + " key " +
                     std::to_string(want.key) + " value " + std::to_string(want.value)};
  }

  std::string table_;
  bool marks_;
  uint16_t handle_ = 0, buffer_ = 0;
  Row standing_;
  int32_t reported_ = 0;  // the number the handle reported last
};

// ---- The test ---------------------------------------------------------

constexpr int kRounds = 3 * static_cast<int>(Write::kinds) * static_cast<int>(Read::kinds);

class multi_freshness : public ::testing::TestWithParam<bool> {
 protected:
  zt::testing::TempDir dir_;
  std::string table_ = dir_.file("t");
  std::string side_ = dir_.file("side");
};

// The table's first records, in key order.
std::vector<Row> firstRows() {
  std::vector<Row> rows;
  for (int i = 0; i < 8; ++i) {
    Row row;
    row.key = 100001 + i;  // above every fresh key: fresh keys land all over
    std::snprintf(row.tag, sizeof row.tag, "s%d", i);
    row.value = static_cast<int16_t>(i % 3);
    rows.push_back(row);
  }
  return rows;
}

int makeTable(const std::string &table, const std::vector<Row> &rows) {
  const char *names[] = {"Key", "Tag", "Value"};
  const char *types[] = {"N", "A12", "S"};
  if (te_session_start("maker", TE_SHARE_SHARED)) return 10;
  if (te_table_create(table.c_str(), 3, names, types)) return 11;
  int16_t key = 1;
  if (te_index_add(table.c_str(), 1, &key, TE_INDEX_PRIMARY)) return 12;
  uint16_t handle = 0, buffer = 0;
  if (te_table_open(table.c_str(), &handle, 0, 0) || te_buffer_open(handle, &buffer)) return 13;
  for (const Row &row : rows) {
    if (te_put_number(buffer, 1, row.key) || te_put_alpha(buffer, 2, row.tag) ||
        te_put_short(buffer, 3, row.value) || te_record_add(handle, buffer))
      return 14;
  }
  return te_session_end() ? 15 : 0;
}

TEST_P(multi_freshness, TheNextReadAfterAnotherProcessesCommitSeesIt) {
  bool marksCalls = GetParam();
  std::vector<Row> rows = firstRows();
  {
    ChildProcess maker([&](Channel &) { return makeTable(table_, rows); });
    ASSERT_EQ(maker.finish(), 0);
  }
  ChildProcess writer([&](Channel &channel) {
    if (te_session_start("writer", TE_SHARE_SHARED)) return 10;
    Writer w(table_, side_);
    if (w.start(rows)) return 11;
    int32_t round = 0;
    while (channel.receive(round, Milliseconds{-1}) == Received::kMessage) {
      Snapshot after = w.write(roundOf(round).write);
      if (!channel.send(after)) return 12;
    }
    return te_session_end() ? 13 : 0;
  });
  ChildProcess reader([&](Channel &channel) {
    if (te_session_start("reader", TE_SHARE_SHARED)) return 10;
    Reader r(table_, marksCalls);
    ReaderTask task;
    while (channel.receive(task, Milliseconds{-1}) == Received::kMessage) {
      ReaderAnswer answer;
      try {
        if (task.check)
          r.check(task.round, task.expected);
        else
          r.warmUp(task.round, task.expected);
        answer.ok = 1;
      } catch (const Mismatch &failed) {
        std::snprintf(answer.what, sizeof answer.what, "%s", failed.what.c_str());
      }
      if (!channel.send(answer)) return 11;
    }
    return te_session_end() ? 12 : 0;
  });

  ReaderTask task;
  task.expected.count = static_cast<int32_t>(rows.size());
  std::copy(rows.begin(), rows.end(), task.expected.rows);
  for (int32_t n = 0; n < kRounds; ++n) {
    Round round = roundOf(n);
    std::string name = std::string(kWriteNames[static_cast<int>(round.write)]) + ", then " +
                       kReadNames[static_cast<int>(round.read)] + ", round " + std::to_string(n);
    ReaderAnswer answer;
    task.round = n;
    task.check = 0;
    ASSERT_TRUE(reader.channel().send(task));
    ASSERT_EQ(reader.channel().receive(answer, kReplyTimeout), Received::kMessage) << name;
    ASSERT_TRUE(answer.ok) << name << ": " << answer.what;

    ASSERT_TRUE(writer.channel().send(n));
    ASSERT_EQ(writer.channel().receive(task.expected, kReplyTimeout), Received::kMessage) << name;
    ASSERT_EQ(task.expected.failure, 0) << name << ": " << task.expected.what;
    ASSERT_LE(task.expected.count, kMostRows - 2);

    task.check = 1;
    ASSERT_TRUE(reader.channel().send(task));
    ASSERT_EQ(reader.channel().receive(answer, kReplyTimeout), Received::kMessage) << name;
    EXPECT_TRUE(answer.ok) << name << ": " << answer.what;
  }
  EXPECT_EQ(writer.finish(), 0);
  EXPECT_EQ(reader.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, multi_freshness, ::testing::Values(true, false),
                         [](const auto &info) {
                           return std::string(info.param ? "marked" : "unmarked");
                         });

}  // namespace
}  // namespace engine_test
