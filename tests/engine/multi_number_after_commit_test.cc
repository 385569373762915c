// multi_number_after_commit_test.cc: a go-to-number made right after
// another process committed adds or deletes in front of it lands on the
// record at that rank in the table as it is now, never on the one that
// stood there before the commit; only the number the handle reported last
// goes back to the record it reported it for, wherever that stands now.
#include <random>
#include <set>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// Value: the key of record number n, gone to as one call (as the library's
// read by number is).
Reply keyAtNumber(PeerState &s, int32_t n) {
  int16_t code = te_call_begin();
  if (code != 0) return failed("te_call_begin", code);
  code = te_goto_number(s.table, n);
  if (code != 0) return failed("te_goto_number", code);
  return ops::readKey(s, 0);
}

// Deletes the record with key `key`.
Reply deleteKey(PeerState &s, int32_t key) {
  Reply found = ops::gotoKey(s, key);
  if (found.code != 0) return failed("searching the key", found.code);
  return ops::deleteCurrent(s, 0);
}

class MultiNumberAfterCommit : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({});
    ASSERT_EQ(writer_.call(ops::openTable).code, 0);
    ASSERT_EQ(reader_.call(ops::openTable).code, 0);
  }
  Peer writer_{"writer", table()};
  Peer reader_{"reader", table()};
};

TEST_F(MultiNumberAfterCommit, TheNextGoToNumberSeesTheCommitJustMade) {
  constexpr int32_t kKeys = 200;
  std::set<int32_t> keys;
  std::mt19937 random(7);
  for (int32_t key = 0; key < kKeys; key += 2) {
    ASSERT_EQ(writer_.call(ops::addRecord, key).code, 0);
    keys.insert(key);
  }
  int32_t lastNumber = 0;  // the number the reader saw last
  int32_t lastKey = -1;    // the key of the record it saw it for
  for (int round = 0; round < 300; ++round) {
    int32_t key = std::uniform_int_distribution<int32_t>(0, kKeys - 1)(random);
    bool present = keys.count(key) > 0;
    Reply wrote = writer_.call(present ? deleteKey : ops::addRecord, key);
    ASSERT_EQ(wrote.code, 0) << wrote.text;
    if (present)
      keys.erase(key);
    else
      keys.insert(key);
    if (keys.size() < 2) continue;
    // Now and then the number seen last (while its record is there), which
    // goes back to that record; otherwise any other number, a rank.
    bool again = keys.count(lastKey) > 0 && round % 4 == 0;
    int32_t n = lastNumber;
    while (!again && n == lastNumber)
      n = std::uniform_int_distribution<int32_t>(1, int32_t(keys.size()))(random);
    Reply read = reader_.call(keyAtNumber, n);
    ASSERT_EQ(read.code, 0) << read.text;
    int32_t expected = again ? lastKey : *std::next(keys.begin(), n - 1);
    EXPECT_EQ(read.value, expected)
        << "round " << round << ", number " << n << " after the writer's "
        << (present ? "delete" : "add") << " of key " << key;
    lastNumber = n;
    lastKey = read.value;
  }
}

}  // namespace
}  // namespace engine_test
