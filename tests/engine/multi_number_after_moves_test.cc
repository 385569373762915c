// multi_number_after_moves_test.cc: every operation that makes a record
// current by moving or searching (37, 38, 39, 40, 46, 47) or that reports
// its number (55) leaves the handle knowing that record's number, so going
// to that number afterwards reaches the same record even when another
// process has inserted a record in front of it meanwhile.
#include "engine_test_support.h"

namespace engine_test {
namespace {

Reply gotoFirst(PeerState &s, int32_t) {
  return Reply{te_goto_first(s.table)};
}

Reply gotoLast(PeerState &s, int32_t) {
  return Reply{te_goto_last(s.table)};
}

Reply gotoPrev(PeerState &s, int32_t) {
  return Reply{te_goto_prev(s.table)};
}

// Makes the first record labelled as the record with key `key`, never
// updated, current (a search by a field that is not the key).
Reply gotoLabel(PeerState &s, int32_t key) {
  int16_t code = te_buffer_empty(s.buffer);
  if (code == 0) code = te_put_alpha(s.buffer, kLabel, labelFor(key, 0).c_str());
  if (code != 0) return failed("filling the record buffer", code);
  return Reply{te_search_field(s.table, s.buffer, kLabel, TE_SEARCH_FIRST)};
}

// One way of arriving at a record: `before` (with `beforeArg`; null for
// none) brings the handle next to it without the operation under test,
// which then lands on the record with key `key`, number `number`.
struct Arrival {
  const char *name;
  PeerOp before;
  int32_t beforeArg;
  PeerOp land;
  int32_t landArg;
  int32_t key;
  int32_t number;
};

void PrintTo(const Arrival &arrival, std::ostream *out) {
  *out << arrival.name;
}

// The table holds the keys 10, 20, 30 and 40. After `before`, a replace
// (as bumpCurrent does) keeps the record current without telling its
// number, so the operation under test is what tells it.
const Arrival kArrivals[] = {
    {"First", nullptr, 0, gotoFirst, 0, 10, 1},
    {"Last", nullptr, 0, gotoLast, 0, 40, 4},
    {"NextFromARecord", ops::gotoKey, 20, ops::gotoNext, 0, 30, 3},
    {"NextRightAfterOpen", nullptr, 0, ops::gotoNext, 0, 10, 1},
    {"PreviousFromARecord", ops::gotoKey, 40, gotoPrev, 0, 30, 3},
    {"SearchByKey", nullptr, 0, ops::gotoKey, 30, 30, 3},
    {"SearchByField", nullptr, 0, gotoLabel, 20, 20, 2},
    {"RecordNumber", ops::gotoKey, 30, ops::recordNumber, 0, 30, 3},
};

class MultiNumberAfterMoves : public EngineProcessTest,
                              public ::testing::WithParamInterface<Arrival> {
 protected:
  void SetUp() override {
    createTable({10, 20, 30, 40});
    ASSERT_EQ(alice_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::openTable).code, 0);
  }
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

TEST_P(MultiNumberAfterMoves, GoingToTheNumberReachesTheRecordLandedOn) {
  const Arrival &arrival = GetParam();
  if (arrival.before) {
    ASSERT_EQ(alice_.call(arrival.before, arrival.beforeArg).code, 0);
    ASSERT_EQ(alice_.call(ops::bumpCurrent).code, 0);
  }
  ASSERT_EQ(alice_.call(arrival.land, arrival.landArg).code, 0);
  ASSERT_EQ(alice_.call(ops::readKey).value, arrival.key);

  ASSERT_EQ(bob_.call(ops::addRecord, 5).code, 0);  // sorts first

  ASSERT_EQ(alice_.call(ops::gotoNumber, arrival.number).code, 0);
  EXPECT_EQ(alice_.call(ops::readKey).value, arrival.key);
  EXPECT_EQ(alice_.call(ops::recordNumber).value, arrival.number + 1);
}

INSTANTIATE_TEST_SUITE_P(Moves, MultiNumberAfterMoves, ::testing::ValuesIn(kArrivals),
                         [](const ::testing::TestParamInfo<Arrival> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine_test
