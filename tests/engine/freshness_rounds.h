// freshness_rounds.h: the rounds of the freshness tests. Each round a
// reader process reads the table all over (so its connection remembers
// records, ranks and the count), a writer process commits one kind of
// write and tells the reader (through the test's channels) what the table
// holds now, and the reader's very next read of one kind must show exactly
// that: every kind of write against every kind of read, round after round.
// The reader reads through a ReadPort: the engine's operations
// (tests/engine) or the library's exports (tests/end_to_end).
//
// Inline only: included by one test file per test program.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace engine_test::freshness {

// One record: the key (field 1, N), a tag naming the record for good
// (field 2, A12) and a small value (field 3, S, with a secondary index in
// some rounds).
struct Row {
  int32_t key = 0;
  char tag[12] = {};
  int16_t value = 0;
};

inline constexpr int kMostRows = 96;

// The table's records in key order, as the writer left them.
struct Snapshot {
  int32_t count = 0;
  Row rows[kMostRows];
  Row focus;              // the record the write was about
  int32_t focusGone = 0;  // 1: it was deleted
  int32_t failure = 0;    // non-zero: the write failed with this code
  char what[120] = {};    // where the writer failed
};

enum class Write { Add, Insert, Replace, Delete, KeyChange, IndexAdd, IndexDrop, CopyOver, Kinds };
enum class Read { ByNumber, Next, Prev, First, Last, ByKey, ByField, Count, Number, Kinds };

inline const char *const kWriteNames[] = {"add",        "insert",    "replace",    "delete",
                                          "key change", "index add", "index drop", "copy over"};
inline const char *const kReadNames[] = {"by number", "next",  "previous",
                                         "first",     "last",  "by key",
                                         "by field",  "count", "record number"};

// A round: what the writer does and how the reader reads afterwards.
struct Round {
  Write write;
  Read read;
};
inline Round roundOf(int n) {
  int writes = static_cast<int>(Write::Kinds), reads = static_cast<int>(Read::Kinds);
  return Round{static_cast<Write>(n % writes), static_cast<Read>((n / writes) % reads)};
}
inline bool needsTableClosed(Write write) {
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

inline void expectCode(int16_t got, int16_t want, const char *what) {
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
      case Write::Kinds:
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

// Where a read landed: its result, the record read and its number.
struct Landed {
  int16_t code = -1;
  Row row;
  int32_t number = 0;
};

// How a reader reads: one kind of read per function, each a call of its
// own for the engine (marked with te_call_begin when the port marks calls).
class ReadPort {
 public:
  virtual ~ReadPort() = default;
  virtual int16_t open() = 0;
  virtual int16_t close() = 0;
  // Where a call of the reader begins.
  virtual void callBegins() = 0;
  // ByNumber (to `number`), Next, Prev, First, Last.
  virtual Landed move(Read kind, int32_t number) = 0;
  virtual Landed byKey(int32_t key) = 0;
  // By field 2 (the tag) or field 3 (the value).
  virtual Landed byField(const Row &row, bool byTag) = 0;
  virtual int16_t count(int32_t &count) = 0;
  // The current record's number (50 when another process deleted it).
  virtual Landed number() = 0;
};

// Fails the current read unless it landed on `want`, numbered `number`.
inline void expectLanded(const Landed &got, const Row &want, int32_t number, const char *what) {
  expectCode(got.code, 0, what);
  const Row &row = got.row;
  if (row.key != want.key || std::strcmp(row.tag, want.tag) || row.value != want.value)
    throw Mismatch{std::string(what) + " read " + row.tag + " key " + std::to_string(row.key) +
                   " value " + std::to_string(row.value) + ", expected " + want.tag + " key " +
                   std::to_string(want.key) + " value " + std::to_string(want.value)};
  if (got.number != number)
    throw Mismatch{std::string(what) + " numbered " + std::to_string(got.number) + ", expected " +
                   std::to_string(number)};
}

class Reader {
 public:
  explicit Reader(std::unique_ptr<ReadPort> port) : port_(std::move(port)) {}

  // Before round `n`'s write: reads all of `before` (every record in
  // order, backwards, then each by number) so the connection remembers it, and stands
  // on one record. Closes the table when the write needs it closed.
  void warmUp(int n, const Snapshot &before) {
    if (!open_) expectCode(port_->open(), 0, "reader's open");
    open_ = true;
    port_->callBegins();
    expectLanded(port_->move(Read::First, 0), before.rows[0], 1, "warm-up first");
    for (int i = 1; i < before.count; ++i)
      expectLanded(port_->move(Read::Next, 0), before.rows[i], i + 1, "warm-up next");
    port_->callBegins();
    expectLanded(port_->move(Read::Last, 0), before.rows[before.count - 1], before.count,
                 "warm-up last");
    for (int i = before.count - 1; i > 0; --i)
      expectLanded(port_->move(Read::Prev, 0), before.rows[i - 1], i, "warm-up previous");
    for (int i = 1; i <= before.count; ++i) {
      port_->callBegins();
      expectLanded(port_->move(Read::ByNumber, i), before.rows[i - 1], i, "warm-up by number");
    }
    int32_t count = 0;
    port_->callBegins();
    expectCode(port_->count(count), 0, "warm-up count");
    int at = n % before.count;
    standing_ = before.rows[at];
    port_->callBegins();
    expectLanded(port_->byKey(standing_.key), standing_, at + 1, "warm-up stand");
    reported_ = at + 1;
    if (needsTableClosed(roundOf(n).write)) {
      expectCode(port_->close(), 0, "reader's close");
      open_ = false;
    }
  }

  // After round `n`'s write: the very next read must show `after`.
  void check(int n, const Snapshot &after) {
    const Row *rows = after.rows;
    const Row *end = rows + after.count;
    auto rankOf = [&](const Row *row) { return static_cast<int32_t>(row - rows + 1); };
    auto byTag = [&](const char *tag) {
      return std::find_if(rows, end, [&](const Row &row) { return !std::strcmp(row.tag, tag); });
    };
    if (!open_) {
      expectCode(port_->open(), 0, "reader's open");
      open_ = true;
      port_->callBegins();
      const Row *now = byTag(standing_.tag);
      expectLanded(port_->byKey(standing_.key), *now, rankOf(now), "stand after the open");
      reported_ = rankOf(now);
    }
    port_->callBegins();
    switch (roundOf(n).read) {
      case Read::ByNumber: {
        // The number last reported goes back to the same record: another.
        int32_t number = 1 + n % after.count;
        if (number == reported_) number = number % after.count + 1;
        expectLanded(port_->move(Read::ByNumber, number), rows[number - 1], number, "by number");
        return;
      }
      case Read::Next: {
        const Row *next = std::upper_bound(
            rows, end, standing_.key, [](int32_t key, const Row &row) { return key < row.key; });
        Landed got = port_->move(Read::Next, 0);
        if (next == end)
          expectCode(got.code, TE_ERR_END_OF_TABLE, "next");
        else
          expectLanded(got, *next, rankOf(next), "next");
        return;
      }
      case Read::Prev: {
        const Row *first = std::lower_bound(
            rows, end, standing_.key, [](const Row &row, int32_t key) { return row.key < key; });
        Landed got = port_->move(Read::Prev, 0);
        if (first == rows)
          expectCode(got.code, TE_ERR_START_OF_TABLE, "previous");
        else
          expectLanded(got, *(first - 1), rankOf(first - 1), "previous");
        return;
      }
      case Read::First:
        expectLanded(port_->move(Read::First, 0), rows[0], 1, "first");
        return;
      case Read::Last:
        expectLanded(port_->move(Read::Last, 0), rows[after.count - 1], after.count, "last");
        return;
      case Read::ByKey: {
        Landed got = port_->byKey(after.focus.key);
        if (after.focusGone)
          expectCode(got.code, TE_ERR_RECORD_NOT_FOUND, "by key");
        else
          expectLanded(got, after.focus, rankOf(byTag(after.focus.tag)), "by key");
        return;
      }
      case Read::ByField: {
        // The tag names one record; the value many (the first in key order).
        bool tag = n % 2 == 0;
        const Row *want = tag ? byTag(after.focus.tag) : std::find_if(rows, end, [&](const Row &r) {
          return r.value == after.focus.value;
        });
        Landed got = port_->byField(after.focus, tag);
        if (want == end)
          expectCode(got.code, TE_ERR_RECORD_NOT_FOUND, "by field");
        else
          expectLanded(got, *want, rankOf(want), "by field");
        return;
      }
      case Read::Count: {
        int32_t count = 0;
        expectCode(port_->count(count), 0, "count");
        if (count != after.count)
          throw Mismatch{"count " + std::to_string(count) + ", expected " +
                         std::to_string(after.count)};
        return;
      }
      case Read::Number: {
        const Row *now = byTag(standing_.tag);
        Landed got = port_->number();
        if (now == end)
          expectCode(got.code, TE_ERR_RECORD_DELETED, "record number");
        else
          expectLanded(got, *now, rankOf(now), "record number");
        return;
      }
      case Read::Kinds:
        break;
    }
  }

 private:
  std::unique_ptr<ReadPort> port_;
  bool open_ = false;
  Row standing_;
  int32_t reported_ = 0;  // the number the handle reported last
};

// ---- The rounds -------------------------------------------------------

inline constexpr int kRounds = 3 * static_cast<int>(Write::Kinds) * static_cast<int>(Read::Kinds);

// The table's first records, in key order.
inline std::vector<Row> firstRows() {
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

// Makes the keyed table with `rows` in a session of its own; 0 or a status.
inline int makeTable(const std::string &table, const std::vector<Row> &rows) {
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

// Runs every round: a writer process, and a reader process whose reader
// `makeReader` makes inside it (with its session started).
inline void runRounds(const std::string &table, const std::string &side,
                      const std::function<std::unique_ptr<Reader>()> &makeReader,
                      const std::function<void()> &endReaderSession) {
  std::vector<Row> rows = firstRows();
  {
    ChildProcess maker([&](Channel &) { return makeTable(table, rows); });
    ASSERT_EQ(maker.finish(), 0);
  }
  ChildProcess writer([&](Channel &channel) {
    if (te_session_start("writer", TE_SHARE_SHARED)) return 10;
    Writer w(table, side);
    if (w.start(rows)) return 11;
    int32_t round = 0;
    while (channel.receive(round, Milliseconds{-1}) == Received::kMessage) {
      Snapshot after = w.write(roundOf(round).write);
      if (!channel.send(after)) return 12;
    }
    return te_session_end() ? 13 : 0;
  });
  ChildProcess reader([&](Channel &channel) {
    std::unique_ptr<Reader> r = makeReader();
    if (!r) return 10;
    ReaderTask task;
    while (channel.receive(task, Milliseconds{-1}) == Received::kMessage) {
      ReaderAnswer answer;
      try {
        if (task.check)
          r->check(task.round, task.expected);
        else
          r->warmUp(task.round, task.expected);
        answer.ok = 1;
      } catch (const Mismatch &failed) {
        std::snprintf(answer.what, sizeof answer.what, "%s", failed.what.c_str());
      }
      if (!channel.send(answer)) return 11;
    }
    r.reset();
    endReaderSession();
    return 0;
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

}  // namespace engine_test::freshness
