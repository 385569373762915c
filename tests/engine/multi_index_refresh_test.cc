// multi_index_refresh_test.cc: a process that keeps a table open sees
// every change another process makes right afterwards: its count, record
// numbers, next and previous and searches, in the key order and in a
// secondary index's order, after adds, key changes, updates that move a
// record in the index, deletes, runs of adds and deletes that split and
// empty the counted index's blocks, more changes than the change log
// keeps, index add and drop, a key rebuild and a copy over the table; and
// with two processes writing in turn.
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// Keys stay below 2^15, so two of them pack into one operation argument.
int32_t pack(int32_t high, int32_t low) {
  return high << 16 | low;
}
int32_t highOf(int32_t arg) {
  return arg >> 16;
}
int32_t lowOf(int32_t arg) {
  return arg & 0xffff;
}

// What a check folds its findings into, the same in the peer and here.
uint32_t fold(uint32_t hash, int64_t value) {
  return static_cast<uint32_t>((uint64_t{hash} * 1000003u + static_cast<uint64_t>(value)) &
                               0x7fffffffu);
}

// ---- In the peers ----------------------------------------------------

// The peer's second handle, on the index over Count (0: not open).
uint16_t countTable = 0;
uint16_t countBuffer = 0;

std::string otherTable(const PeerState &s) {
  return s.tableName + "-other";
}

// Opens the table in key order and, with arg 1, on the index over Count.
Reply openHandles(PeerState &s, int32_t withCountIndex) {
  Reply opened = ops::openTable(s, 0);
  if (opened.code != 0 || !withCountIndex) return opened;
  int16_t code = te_table_open(s.tableName.c_str(), &countTable, kCount, 0);
  if (code == 0) code = te_buffer_open(countTable, &countBuffer);
  return code == 0 ? Reply{0} : failed("opening on the Count index", code);
}

Reply closeHandles(PeerState &s, int32_t) {
  if (countTable != 0 && te_table_close(countTable) != 0) return failed("closing Count", 1);
  countTable = 0;
  return ops::closeTable(s, 0);
}

// Adds keys low .. low + high - 1 (arg pack(count, first)), one add each.
Reply addKeys(PeerState &s, int32_t arg) {
  for (int32_t key = lowOf(arg); key < lowOf(arg) + highOf(arg); ++key) {
    Reply added = ops::addRecord(s, key);
    if (added.code != 0) return failed("adding key " + std::to_string(key), added.code);
  }
  return Reply{0};
}

// Deletes the records with keys first .. first + count - 1 that exist.
Reply deleteKeys(PeerState &s, int32_t arg) {
  for (int32_t key = lowOf(arg); key < lowOf(arg) + highOf(arg); ++key) {
    int16_t code = ops::gotoKey(s, key).code;
    if (code == 89) continue;
    if (code == 0) code = te_record_delete(s.table);
    if (code != 0) return failed("deleting key " + std::to_string(key), code);
  }
  return Reply{0};
}

// Updates the record with key `key` once (its Count goes up by one).
Reply bumpKey(PeerState &s, int32_t key) {
  int16_t code = ops::gotoKey(s, key).code;
  return code == 0 ? ops::bumpCurrent(s, 0) : failed("finding key " + std::to_string(key), code);
}

// Gives the record with key high the key low (its fields follow).
Reply changeKey(PeerState &s, int32_t arg) {
  int16_t code = ops::gotoKey(s, highOf(arg)).code;
  if (code == 0) code = te_record_get(s.table, s.buffer);
  double count = 0;
  int32_t key = lowOf(arg);
  if (code == 0) code = te_get_number(s.buffer, kCount, &count);
  if (code == 0) code = te_put_number(s.buffer, kKey, key);
  if (code == 0) code = te_put_number(s.buffer, kTwice, 2.0 * key);
  if (code == 0) code = te_put_alpha(s.buffer, kLabel, labelFor(key, int32_t(count)).c_str());
  if (code != 0) return failed("preparing the key change", code);
  return Reply{te_record_replace(s.table, s.buffer)};
}

Reply addCountIndex(PeerState &s, int32_t) {
  const int16_t fields[] = {kCount};
  return Reply{te_index_add(s.tableName.c_str(), 1, fields, TE_INDEX_SECONDARY)};
}

Reply dropCountIndex(PeerState &s, int32_t) {
  return Reply{te_index_drop(s.tableName.c_str(), kCount)};
}

// Adds the primary key again, which rebuilds every index.
Reply rebuildKey(PeerState &s, int32_t) {
  const int16_t fields[] = {kKey};
  return Reply{te_index_add(s.tableName.c_str(), 1, fields, TE_INDEX_PRIMARY)};
}

// Makes the other table: a copy of this one with keys added (as addKeys).
Reply makeOtherTable(PeerState &s, int32_t arg) {
  int16_t code = te_table_copy(s.tableName.c_str(), otherTable(s).c_str());
  if (code != 0) return failed("copying to the other table", code);
  PeerState other{otherTable(s)};
  Reply done = ops::openTable(other, 0);
  if (done.code == 0) done = addKeys(other, arg);
  if (done.code == 0 && te_table_close(other.table) != 0) return failed("closing other", 1);
  return done;
}

Reply copyOtherOver(PeerState &s, int32_t) {
  return Reply{te_table_copy(otherTable(s).c_str(), s.tableName.c_str())};
}

// Value: the key of the current record of `table`; 0 when reading fails.
int32_t keyOf(uint16_t table, uint16_t buffer) {
  double key = 0;
  if (te_record_get(table, buffer) != 0 || te_get_number(buffer, kKey, &key) != 0) return 0;
  return int32_t(key);
}

// A check of one handle's order, made in steps: the count; record number
// n for n = 1, 1 + stride, ..., the last, with its number and its
// neighbours by next and previous; with stride 1 also the whole order
// walked both ways. Folds the count, and each n with its key and the next
// one's, into the hash.
struct OrderCheck {
  enum class Phase : uint8_t { Count, Numbers, Forward, Backward, Done };
  uint16_t table = 0;
  uint16_t buffer = 0;
  int32_t stride = 1;
  Phase phase = Phase::Count;
  int32_t count = -1;
  int32_t n = 1;         // the next record number to check
  bool walking = false;  // the walk of the phase has begun
  std::vector<int32_t> forward, backward;
};

OrderCheck checkOf(uint16_t table, uint16_t buffer, int32_t stride) {
  OrderCheck check;
  check.table = table;
  check.buffer = buffer;
  check.stride = stride;
  return check;
}

// The phase after the record numbers: the walks with stride 1.
OrderCheck::Phase afterNumbers(const OrderCheck &c) {
  return c.stride == 1 ? OrderCheck::Phase::Forward : OrderCheck::Phase::Done;
}

// The count, and record 1 made current: going to the number reported last
// goes back to that record, which may be gone.
std::string checkCount(OrderCheck &c, uint32_t &hash) {
  if (int16_t code = te_record_count(c.table, &c.count))
    return "count gave " + std::to_string(code);
  hash = fold(hash, c.count);
  if (c.count > 0 && te_goto_first(c.table) != 0) return "first failed";
  c.phase = c.count > 0 ? OrderCheck::Phase::Numbers : afterNumbers(c);
  return "";
}

// Record number c.n: its key, its number, next and previous.
std::string checkNumber(OrderCheck &c, uint32_t &hash) {
  const int32_t n = c.n;
  std::string at = "record " + std::to_string(n) + ": ";
  int32_t number = 0;
  if (int16_t code = te_goto_number(c.table, n)) return at + "goto gave " + std::to_string(code);
  int32_t key = keyOf(c.table, c.buffer);
  if (te_record_number(c.table, &number) != 0 || number != n)
    return at + "its number reads " + std::to_string(number);
  int16_t next = te_goto_next(c.table);
  if (next != (n < c.count ? 0 : 101)) return at + "next gave " + std::to_string(next);
  int32_t following = next == 0 ? keyOf(c.table, c.buffer) : 0;
  if (next == 0 && (te_goto_prev(c.table) != 0 || keyOf(c.table, c.buffer) != key))
    return at + "previous after next lands elsewhere";
  hash = fold(fold(fold(hash, n), key), following);
  c.n = n == c.count ? n + 1 : std::min(n + c.stride, c.count);
  if (c.n > c.count) c.phase = afterNumbers(c);
  return "";
}

// One move of the walk forward or backward, its key noted.
std::string walkOne(OrderCheck &c) {
  const bool forward = c.phase == OrderCheck::Phase::Forward;
  int16_t code = c.walking ? (forward ? te_goto_next(c.table) : te_goto_prev(c.table))
                           : (forward ? te_goto_first(c.table) : te_goto_last(c.table));
  c.walking = code == 0;
  if (code == 0) {
    (forward ? c.forward : c.backward).push_back(keyOf(c.table, c.buffer));
    return "";
  }
  if (forward) {
    c.phase = OrderCheck::Phase::Backward;
    return "";
  }
  c.phase = OrderCheck::Phase::Done;
  std::reverse(c.backward.begin(), c.backward.end());
  if (int32_t(c.forward.size()) != c.count || c.forward != c.backward) return "the walks disagree";
  return "";
}

// One step of the check: a handful of engine calls.
std::string checkStep(OrderCheck &c, uint32_t &hash) {
  switch (c.phase) {
    case OrderCheck::Phase::Count:
      return checkCount(c, hash);
    case OrderCheck::Phase::Numbers:
      return checkNumber(c, hash);
    case OrderCheck::Phase::Forward:
    case OrderCheck::Phase::Backward:
      return walkOne(c);
    case OrderCheck::Phase::Done:
      return "";
  }
  return "";
}

// The check of both open orders going on in the peer, between its calls.
struct OrdersCheck {
  bool running = false;
  std::vector<OrderCheck> orders;
  size_t at = 0;  // the order being checked
  uint32_t hash = 0;
};
OrdersCheck ordersCheck;

// The steps one call of checkOrders makes at most: a few hundred engine
// calls, each a round trip on the server, so that no call waits for
// thousands of them.
constexpr int kStepsPerCall = 100;
// The code of checkOrders while the check goes on.
constexpr int16_t kMoreToCheck = 2;

// Checks both open orders with stride `stride`, kStepsPerCall steps per
// call: kMoreToCheck until the check is done, then 0 with their hash as
// the value (or 1 with the problem found).
Reply checkOrders(PeerState &s, int32_t stride) {
  OrdersCheck &check = ordersCheck;
  if (!check.running) {
    check = OrdersCheck{true, {}, 0, 0};
    check.orders.push_back(checkOf(s.table, s.buffer, stride));
    if (countTable != 0) check.orders.push_back(checkOf(countTable, countBuffer, stride));
  }
  std::string problem;
  for (int step = 0; problem.empty() && step < kStepsPerCall && check.at < check.orders.size();
       ++step) {
    OrderCheck &order = check.orders[check.at];
    problem = checkStep(order, check.hash);
    if (!problem.empty() && check.at == 1) problem = "Count order: " + problem;
    if (order.phase == OrderCheck::Phase::Done) ++check.at;
  }
  const bool done = !problem.empty() || check.at == check.orders.size();
  check.running = !done;
  Reply reply{done ? int16_t(problem.empty() ? 0 : 1) : kMoreToCheck};
  setText(reply, problem);
  reply.value = int32_t(check.hash);
  return reply;
}

// Value: the record number the search for key `key` lands on.
Reply numberOfKey(PeerState &s, int32_t key) {
  Reply found = ops::gotoKey(s, key);
  return found.code == 0 ? ops::recordNumber(s, 0) : found;
}

// Value: the record number the search for key `key` lands on, once the
// record read right after it proved whole (its Twice and Label fit its key
// and Count).
Reply searchedNumber(PeerState &s, int32_t key) {
  Reply found = ops::gotoKey(s, key);
  if (found.code != 0) return found;
  double twice = 0, count = 0;
  char label[41] = {};
  int16_t code = te_record_get(s.table, s.buffer);
  if (code == 0) code = te_get_number(s.buffer, kTwice, &twice);
  if (code == 0) code = te_get_number(s.buffer, kCount, &count);
  if (code == 0) code = te_get_alpha(s.buffer, kLabel, sizeof label, label);
  if (code != 0) return failed("reading the record found", code);
  if (twice != 2.0 * key || label != labelFor(key, int32_t(count)))
    return failed("the record found for key " + std::to_string(key), 1);
  return ops::recordNumber(s, 0);
}

// Value: the number, in the Count order, of the first record with Count
// `count` (te_search_field).
Reply numberOfFirstCount(PeerState &, int32_t count) {
  int16_t code = te_buffer_empty(countBuffer);
  if (code == 0) code = te_put_number(countBuffer, kCount, count);
  if (code == 0) code = te_search_field(countTable, countBuffer, kCount, TE_SEARCH_FIRST);
  Reply reply{code};
  if (code == 0) reply.code = te_record_number(countTable, &reply.value);
  return reply;
}

// ---- In the test -----------------------------------------------------

// The table as it should be: each key with its Count.
class Model {
 public:
  void add(int32_t first, int32_t count) {
    for (int32_t key = first; key < first + count; ++key) counts_[key] = 0;
  }
  void erase(int32_t first, int32_t count) {
    for (int32_t key = first; key < first + count; ++key) counts_.erase(key);
  }
  void bump(int32_t key) { ++counts_[key]; }
  void changeKey(int32_t from, int32_t to) {
    counts_[to] = counts_[from];
    counts_.erase(from);
  }
  bool has(int32_t key) const { return counts_.count(key) > 0; }
  int32_t size() const { return int32_t(counts_.size()); }
  int32_t keyAt(int32_t n) const { return std::next(counts_.begin(), n - 1)->first; }

  // Keys in key order, and in Count order (Count, then key).
  std::vector<int32_t> keyOrder() const {
    std::vector<int32_t> keys;
    for (const auto &entry : counts_) keys.push_back(entry.first);
    return keys;
  }
  std::vector<int32_t> countOrder() const {
    std::vector<int32_t> keys = keyOrder();
    std::stable_sort(keys.begin(), keys.end(),
                     [&](int32_t a, int32_t b) { return counts_.at(a) < counts_.at(b); });
    return keys;
  }
  int32_t numberOf(int32_t key) const {
    return int32_t(std::distance(counts_.begin(), counts_.find(key))) + 1;
  }
  // The number in Count order of the first record with Count `count`.
  int32_t firstWithCount(int32_t count) const {
    int32_t before = 0;
    for (const auto &entry : counts_) before += entry.second < count;
    return before + 1;
  }
  int32_t countOf(int32_t key) const { return counts_.at(key); }

  // What checkOrders should give.
  uint32_t hash(bool withCountOrder, int32_t stride) const {
    uint32_t hash = foldOrder(0, keyOrder(), stride);
    return withCountOrder ? foldOrder(hash, countOrder(), stride) : hash;
  }

 private:
  static uint32_t foldOrder(uint32_t hash, const std::vector<int32_t> &keys, int32_t stride) {
    int32_t count = int32_t(keys.size());
    hash = fold(hash, count);
    for (int32_t n = 1; n <= count; n = n == count ? n + 1 : std::min(n + stride, count))
      hash = fold(fold(fold(hash, n), keys[size_t(n - 1)]), n < count ? keys[size_t(n)] : 0);
    return hash;
  }
  std::map<int32_t, int32_t> counts_;
};

// 600 records, keys 10, 20, .., 6000, so the counted index has several
// blocks; the index over Count is added.
class MultiIndexRefresh : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({});
    {
      Peer setup("setup", table());
      ASSERT_EQ(setup.call(ops::openTable).code, 0);
      for (int32_t key = 10; key <= 6000; key += 10) {
        ASSERT_EQ(setup.call(ops::addRecord, key).code, 0);
        model_.add(key, 1);
      }
      ASSERT_EQ(setup.call(ops::closeTable).code, 0);
      ASSERT_EQ(setup.call(addCountIndex).code, 0);
    }
    openBoth();
  }

  void openBoth() {
    for (Peer *peer : {&alice_, &bob_}) {
      Reply opened = peer->call(openHandles, countIndex_);
      ASSERT_EQ(opened.code, 0) << opened.text;
    }
  }
  void closeBoth() {
    for (Peer *peer : {&alice_, &bob_}) ASSERT_EQ(peer->call(closeHandles).code, 0);
  }

  // `peer` sees the table as the model has it: both orders (every record
  // with stride 1), searches for a few keys present and one absent, and
  // the first record of a few Counts.
  void expectModel(Peer &peer, int32_t stride, std::mt19937 &random) {
    Reply checked = peer.call(checkOrders, stride);
    while (checked.code == kMoreToCheck) checked = peer.call(checkOrders, stride);
    ASSERT_EQ(checked.code, 0) << checked.text;
    ASSERT_EQ(uint32_t(checked.value), model_.hash(countIndex_, stride));
    for (int i = 0; i < 3 && model_.size() > 0; ++i) {
      int32_t key = model_.keyAt(int32_t(random() % uint32_t(model_.size())) + 1);
      Reply found = peer.call(numberOfKey, key);
      ASSERT_EQ(found.code, 0) << "key " << key;
      EXPECT_EQ(found.value, model_.numberOf(key)) << "key " << key;
      if (!countIndex_) continue;
      int32_t count = model_.countOf(key);
      Reply first = peer.call(numberOfFirstCount, count);
      ASSERT_EQ(first.code, 0) << "count " << count;
      EXPECT_EQ(first.value, model_.firstWithCount(count)) << "count " << count;
    }
    EXPECT_EQ(peer.call(numberOfKey, 7).code, 89);  // keys 1..9 are never used
  }

  // `peer` finds every record by its key, in random order, whole and
  // numbered as the model numbers it; then a key that is not there.
  void expectEverySearch(Peer &peer, std::mt19937 &random) {
    std::vector<int32_t> keys = model_.keyOrder();
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t key : keys) {
      Reply found = peer.call(searchedNumber, key);
      ASSERT_EQ(found.code, 0) << "key " << key << ": " << found.text;
      ASSERT_EQ(found.value, model_.numberOf(key)) << "key " << key;
    }
    EXPECT_EQ(peer.call(searchedNumber, 7).code, 89);
  }

  Model model_;
  bool countIndex_ = true;
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

// One kind of change bob makes while alice has the table open; each case
// also updates the model.
struct ChangeCase {
  const char *label;
  void (*change)(Peer &writer, Model &model);
};

void runChange(Peer &writer, PeerOp op, int32_t arg) {
  Reply done = writer.call(op, arg);
  ASSERT_EQ(done.code, 0) << done.text;
}

// Runs addKeys or deleteKeys over the keys of `arg` (pack(count, first))
// in runs of at most 100 keys, a call each: each key written is a few
// round trips on the server, and no call waits for thousands of them.
void runOverKeys(Peer &writer, PeerOp op, int32_t arg) {
  constexpr int32_t kKeysPerCall = 100;
  for (int32_t first = lowOf(arg), left = highOf(arg); left > 0;
       first += kKeysPerCall, left -= kKeysPerCall) {
    runChange(writer, op, pack(std::min(left, kKeysPerCall), first));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

const ChangeCase kChanges[] = {
    {"an add at the end",
     [](Peer &w, Model &m) { runOverKeys(w, addKeys, pack(1, 6005)), m.add(6005, 1); }},
    {"an add at the start",
     [](Peer &w, Model &m) { runOverKeys(w, addKeys, pack(1, 11)), m.add(11, 1); }},
    {"adds splitting a block",
     [](Peer &w, Model &m) { runOverKeys(w, addKeys, pack(9, 2001)), m.add(2001, 9); }},
    {"an update moving a record in the Count order",
     [](Peer &w, Model &m) { runChange(w, bumpKey, 3000), m.bump(3000); }},
    {"a key change to the other end",
     [](Peer &w, Model &m) { runChange(w, changeKey, pack(20, 5995)), m.changeKey(20, 5995); }},
    {"a key change within its block",
     [](Peer &w, Model &m) { runChange(w, changeKey, pack(1000, 1001)), m.changeKey(1000, 1001); }},
    {"a delete",
     [](Peer &w, Model &m) { runOverKeys(w, deleteKeys, pack(1, 4500)), m.erase(4500, 1); }},
    {"deletes emptying a block",
     [](Peer &w, Model &m) { runOverKeys(w, deleteKeys, pack(2700, 10)), m.erase(10, 2700); }},
    {"more adds than the change log keeps",
     [](Peer &w, Model &m) { runOverKeys(w, addKeys, pack(2200, 8000)), m.add(8000, 2200); }},
};

TEST_F(MultiIndexRefresh, EveryChangeIsSeenByTheOtherProcessRightAfterwards) {
  std::mt19937 random{20261224};
  ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 1, random));  // alice's caches are loaded
  for (const ChangeCase &c : kChanges) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(c.change(bob_, model_));
    ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 1, random));
    ASSERT_NO_FATAL_FAILURE(expectModel(bob_, 7, random));
  }
}

// Right after each change, before anything else reads the table, alice
// finds every record by search with its number: her counted index knew
// each record's block before, and the changes moved records to other
// blocks, split blocks, emptied them and reloaded the index. Then alice
// moves records herself, and finds them again.
TEST_F(MultiIndexRefresh, SearchesRightAfterEachChangeNumberEveryRecord) {
  std::mt19937 random{20261227};
  ASSERT_NO_FATAL_FAILURE(expectEverySearch(alice_, random));
  for (const ChangeCase &c : kChanges) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(c.change(bob_, model_));
    ASSERT_NO_FATAL_FAILURE(expectEverySearch(alice_, random));
  }
  SCOPED_TRACE("alice's own changes");
  runChange(alice_, changeKey, pack(5995, 25)), model_.changeKey(5995, 25);
  runOverKeys(alice_, addKeys, pack(9, 3001)), model_.add(3001, 9);
  runOverKeys(alice_, deleteKeys, pack(600, 8000)), model_.erase(8000, 600);
  ASSERT_NO_FATAL_FAILURE(expectEverySearch(alice_, random));
  ASSERT_NO_FATAL_FAILURE(expectModel(bob_, 1, random));
}

// Changes that need the table closed: afterwards both open it again, and
// record changes made after them are seen too.
struct ClosedChangeCase {
  const char *label;
  void (*change)(Peer &writer, Model &model, bool &countIndex);
};

const ClosedChangeCase kClosedChanges[] = {
    {"dropping the Count index",
     [](Peer &w, Model &, bool &index) { runChange(w, dropCountIndex, 0), index = false; }},
    {"adding the Count index",
     [](Peer &w, Model &, bool &index) { runChange(w, addCountIndex, 0), index = true; }},
    {"rebuilding the key", [](Peer &w, Model &, bool &) { runChange(w, rebuildKey, 0); }},
    {"copying another table over it",
     [](Peer &w, Model &m, bool &) {
       runChange(w, makeOtherTable, pack(40, 7001));
       runChange(w, copyOtherOver, 0);
       m.add(7001, 40);
     }},
};

TEST_F(MultiIndexRefresh, ChangesOfTheTableAsAWholeAreSeenAfterReopening) {
  std::mt19937 random{20261225};
  int32_t key = 20001;
  for (const ClosedChangeCase &c : kClosedChanges) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(closeBoth());
    ASSERT_NO_FATAL_FAILURE(c.change(bob_, model_, countIndex_));
    ASSERT_NO_FATAL_FAILURE(openBoth());
    ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 1, random));
    for (Peer *writer : {&bob_, &alice_}) {
      runChange(*writer, addKeys, pack(3, key));
      model_.add(key, 3);
      key += 3;
      runChange(*writer, bumpKey, 500);
      model_.bump(500);
      ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 1, random));
      ASSERT_NO_FATAL_FAILURE(expectModel(bob_, 1, random));
    }
  }
}

// Both write, in random turns of a few changes each, and both check after
// every turn: each process's caches follow its own writes and the
// other's, interleaved.
TEST_F(MultiIndexRefresh, TwoWritersTakingTurnsBothSeeEveryChange) {
  std::mt19937 random{20261226};
  int32_t fresh = 10001;
  for (int turn = 0; turn < 40; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    Peer &writer = random() % 2 ? alice_ : bob_;
    for (int change = int(random() % 4); change >= 0; --change) {
      int32_t some = model_.keyAt(int32_t(random() % uint32_t(model_.size())) + 1);
      unsigned kind = model_.size() < 400 ? 4 : random() % 6;  // never runs out of records
      switch (kind) {
        case 0:
          runOverKeys(writer, addKeys, pack(1, fresh)), model_.add(fresh, 1), ++fresh;
          break;
        case 1:
          runChange(writer, bumpKey, some), model_.bump(some);
          break;
        case 2:
          if (!model_.has(fresh))
            runChange(writer, changeKey, pack(some, fresh)), model_.changeKey(some, fresh), ++fresh;
          break;
        case 3:
          runOverKeys(writer, deleteKeys, pack(1, some)), model_.erase(some, 1);
          break;
        case 4:
          runOverKeys(writer, addKeys, pack(130, fresh)), model_.add(fresh, 130), fresh += 130;
          break;
        default:
          runOverKeys(writer, deleteKeys, pack(300, some)), model_.erase(some, 300);
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 11, random));
    ASSERT_NO_FATAL_FAILURE(expectModel(bob_, 11, random));
  }
  ASSERT_NO_FATAL_FAILURE(expectModel(alice_, 1, random));
}

}  // namespace
}  // namespace engine_test
