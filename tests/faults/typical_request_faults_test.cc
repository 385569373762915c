// typical_request_faults_test.cc: the fault loop over the request the
// library is made for. With singleUser clear, guard locks on, a refresh
// before every read and a save after every write, the application reads
// the next record with a lock (PDXREAD(table, 0, record, 2, 0)) and
// writes it back (PDXWRITE of the locked record: back to it, store,
// release the lock with its memo texts, save). Each step is failed call
// by call on a table opened through PDXOPEN; after every failure the lock
// is released, a fresh read works and the table closes. The request runs
// with the read flags as given (2) and with memo texts read whole (3),
// which the write then hands back.
#include "record_faults.h"

namespace zt::testing {
namespace {

const Settings kRequest{.guardLocks = 1, .refreshMode = 0, .saveAfterWrite = 1};

ReadCase requestRead(uint16_t flags) {
  ReadCase read{.label = "read the next record with a lock",
                .read = Read::Position,
                .where = PDX_NEXT,
                .flags = flags,
                .settings = kRequest};
  if (flags & PDX_READ_MEMOS) read.script = memoOfFiveBytes;
  return read;
}

class TypicalRequestFaultTest : public RecordFaultTest,
                                public ::testing::WithParamInterface<uint16_t> {
 protected:
  // The request's read has succeeded and the application has changed the
  // image; without memo texts read whole it gives a text of its own.
  void readAndChange(const ReadCase &read) {
    prepareRead(read, true);
    ASSERT_EQ(this->read(read), nullptr);
    ASSERT_EQ(recordNumber(), PDX_LOCKED_RECORD);
    record_.setText(1, "JONES");
    if (!record_.memo(5)) record_.setMemo(5, memoBlock("A note written back"));
  }
};

TEST_P(TypicalRequestFaultTest, ReadTheNextRecordWithALock) {
  const ReadCase read = requestRead(GetParam());
  loop_.run(FaultScenario{
      .name = read.label,
      .prepare = [&] { prepareRead(read, true); },
      .act = [&] { return this->read(read); },
      .expect = [&](const Outcome &o) { return expectRecordCall(o, readPath(read)); },
      .after =
          [&](const Outcome &o) {
            expectReadLeft(read, o);
            expectNextCallsWork();
            closeCustomer();
          },
  });
}

TEST_P(TypicalRequestFaultTest, WriteTheLockedRecordBack) {
  const ReadCase read = requestRead(GetParam());
  loop_.run(FaultScenario{
      .name = "write the locked record back",
      .prepare = [&] { readAndChange(read); },
      .act = [&] { return PDXWRITE(&table_, recordNumber(), record_.data()); },
      .expect = [](const Outcome &o) { return expectRecordCall(o, {}); },
      .after =
          [&](const Outcome &o) {
            expectRecordLock(o, kGrantedLock, {});
            expectBlobsClosed(o);
            expectWrittenMemoTexts(o);
            const bool stored = o.successes("18(1,2)") > 0;
            EXPECT_EQ(linesStartingWith(o.run.trace, "T: Rec Unlock '"), stored ? 1u : 0u);
            expectNextCallsWork();
            closeCustomer();
          },
  });
}

INSTANTIATE_TEST_SUITE_P(Request, TypicalRequestFaultTest,
                         ::testing::Values(uint16_t{PDX_READ_LOCK},
                                           uint16_t{PDX_READ_LOCK | PDX_READ_MEMOS}),
                         [](const ::testing::TestParamInfo<uint16_t> &info) {
                           return info.param & PDX_READ_MEMOS ? std::string("WithMemoTexts")
                                                              : std::string("AsGiven");
                         });

}  // namespace
}  // namespace zt::testing
