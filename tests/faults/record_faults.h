// record_faults.h: what the record fault loops share: the CUSTOMER table of
// the record tests (A10, S, D, N, M20) set up afresh for every replay; the
// rule by which a read, write or delete treats the failure of each of its
// engine calls; and the checks of what a replay leaves behind: the record
// lock, the guard lock, open blobs, memo texts, and that the next calls on
// the table work.
#pragma once

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "../records/records_fixture.h"
#include "fault_loop.h"

namespace zt::testing {

inline const std::string kCustomer = "CUSTOMER";
inline constexpr int32_t kUntouchedNumber = 12;    // recordNumber before every replay
inline constexpr int16_t kUntouchedResult = 4242;  // lastResult before every replay
inline constexpr uint16_t kGrantedLock = 3;        // the record lock the scripted engine grants
inline const std::string kGuardLock = "67(1,3)";
inline const std::string kGuardRelease = "68(1,3)";
inline const std::string kDiscardBlob = "90(4,0)";

// Engine ordinals the rules single out.
enum Op : int {
  opTableChanged = 73,
  opTableRefresh = 74,
  opTableLock = 67,
  opTableUnlock = 68,
  opLockHolder = 76,
  opRecordGet = 23,
  opDateDecode = 44,
  opDateEncode = 45,
  opSearchKey = 46,
  opSearchField = 47,
  opRecordNumber = 55,
  opRecordLock = 69,
  opRecordUnlock = 70,
  opRecordDelete = 41,
  opBlobOpenRead = 88,
  opBlobOpenWrite = 89,
  opBlobClose = 90,
  opBlobDrop = 91,
  opBlobSize = 92,
  opBlobRead = 93,
  opBlobWrite = 94,
};

// The session settings a scenario runs under.
struct Settings {
  int16_t guardLocks = 0;
  int16_t refreshMode = 2;
  int16_t singleUser = 0;
  int16_t saveAfterWrite = 0;
};

// What the rule needs to know of an export's path.
struct RecordPath {
  int16_t refreshKeeps = kUntouchedResult;  // lastResult after a failed refresh
  bool closest = false;                     // a search in mode -5: its 89 is success
  // A 70 is a read's release of the lock it replaces: its result is
  // dropped, and the engine, whose releases fail only for a lock that has
  // ended already, holds that lock no more.
  bool dropsLockRelease = false;
};

// The number of the call's last argument: "70(1,3)" gives 3.
inline long lastArgument(const std::string &call) {
  return std::strtol(call.c_str() + call.rfind(',') + 1, nullptr, 10);
}

// Whether the run holds the guard lock when the failed call is made: the
// clean run took it more often than it released it before that call.
inline bool guardHeldAtFault(const Outcome &o) {
  size_t held = 0;
  for (size_t i = 0; i + 1 < o.fault.ordinal; ++i) {
    if (o.clean.calls[i] == kGuardLock) ++held;
    if (o.clean.calls[i] == kGuardRelease && held > 0) --held;
  }
  return held > 0;
}

// A blob close that discards after another failure, as against the close
// that ends a full memo read (which follows the blob read).
inline bool discardingClose(const Outcome &o) {
  const size_t index = o.fault.ordinal - 1;
  return o.faultedCall() == kDiscardBlob && (index == 0 || o.clean.ops[index - 1] != opBlobRead);
}

// The date put that follows a date the engine could not encode: value 0.
inline std::string withDateZero(const std::string &call) {
  return call.substr(0, call.rfind(',') + 1) + "0)";
}

// How a record operation treats the failure of the call `o` failed.
inline Expected expectRecordCall(const Outcome &o, const RecordPath &path) {
  const int op = o.fault.op;
  switch (op) {
    case opTableChanged:  // PDXREFRESH's answers are not recorded
    case opTableRefresh:
      return unrecorded(o, kCustomer, path.refreshKeeps);
    case opTableUnlock:  // the guard release: its result is dropped
    case opDateDecode:   // an undecodable date reads as 0, 0, 1900
      return asClean(o);
    case opDateEncode: {  // an unencodable date is put as 0
      Expected expected = asClean(o);
      expected.calls[o.fault.ordinal] = withDateZero(expected.calls[o.fault.ordinal]);
      return expected;
    }
    case opLockHolder: {  // the message names whoever lockUser named before: nobody
      Expected expected = asClean(o);
      expected.text = tableText(kCustomer, o.clean.lastResult, "");
      expected.trace = TraceCheck::OneErrorLine;
      return expected;
    }
    default:
      break;
  }
  if (op == opRecordUnlock && path.dropsLockRelease) return asClean(o);
  if ((op == opSearchKey || op == opSearchField) && o.fault.code == 89 && path.closest)
    return asClean(o);
  if (op == opBlobClose && discardingClose(o)) return asClean(o);
  Calls before;
  if (op == opBlobSize || op == opBlobRead || op == opBlobWrite) before.push_back(kDiscardBlob);
  if (guardHeldAtFault(o)) before.push_back(kGuardRelease);
  return reported(o, kCustomer, before);
}

// The number of lines of `trace` that begin with `start`.
inline size_t linesStartingWith(const std::string &trace, const std::string &start) {
  size_t found = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) found += line.rfind(start, 0) == 0;
  return found;
}

inline constexpr int32_t kEngineNumber = 8;  // the record number the engine reports

enum class Read { Position, Key, Field };

// One read of the loop: which export, its arguments, the settings, and
// what the world holds before it.
struct ReadCase {
  const char *label;
  Read read;
  int32_t where;       // PDXREAD's position, or the search mode
  int16_t fields = 0;  // noFields of PDXIDXREAD, fieldNo of PDXFLDREAD
  uint16_t flags = 0;
  Settings settings = {};
  int16_t recordDeleted = 0;  // before the read
  uint16_t heldLock = 0;      // record lock held before the read
  uint16_t grantedLock = kGrantedLock;
  std::function<void(ScriptedEngine &)> script = {};  // replies beyond the field values
  std::set<int> failingOps = {};
};

inline void PrintTo(const ReadCase &c, std::ostream *out) {
  *out << c.label;
}

// Scripts the full read of CUSTOMER's memo: a blob of "memo" and its NUL.
inline void memoOfFiveBytes(ScriptedEngine &engine) {
  engine.on(EngineOp::BlobSize, withValue(5));
  engine.on(EngineOp::BlobRead, withText(std::string("memo\0", 5)));
}

// The number of memo texts `owner` holds.
inline size_t heldMemoTexts(Image &owner, int fieldCount) {
  size_t held = 0;
  for (int number = 1; number <= fieldCount; ++number)
    held += owner.field(number).kind == ImageFieldKind::Memo && owner.memo(number);
  return held;
}

// The full memo reads of the run that ended well: the blob read and the
// close that follows it both succeeded.
inline size_t fullMemoReads(const Outcome &o) {
  size_t reads = 0;
  for (size_t i = 1; i < o.run.ops.size(); ++i) {
    reads += o.run.ops[i] == opBlobClose && o.run.ops[i - 1] == opBlobRead && o.succeeded(i) &&
             o.succeeded(i - 1);
  }
  return reads;
}

class RecordFaultTest : public RecordsTest {
 protected:
  RecordFaultTest() = default;
  explicit RecordFaultTest(std::initializer_list<const char *> types) : RecordsTest(types) {}

  // A fresh CUSTOMER table as PDXOPEN leaves it (table handle 1, record
  // buffer 2), fresh images, and `settings`; recordNumber and lastResult
  // hold values no step gives.
  void freshTable(const Settings &settings) {
    SessionState &s = session();
    s.guardLocks = settings.guardLocks;
    s.refreshMode = settings.refreshMode;
    s.singleUser = settings.singleUser;
    s.saveAfterWrite = settings.saveAfterWrite;
    s.allFields = 0;
    s.lastResult = kUntouchedResult;
    state_ = DatabasePointer{};
    state_.tableHandle = 1;
    state_.recordHandle = 2;
    state_.fieldCount = static_cast<int16_t>(types_.size());
    state_.fieldTypes = const_cast<char **>(types_.data());
    table_.databasePointer = &state_;
    table_.recordNumber = kUntouchedNumber;
    record_ = image();
    key_ = image();
    remembered_ = image();
    record_.setText(1, "before");
  }

  // CUSTOMER opened through PDXOPEN instead, with the same handles.
  void openCustomer() {
    table_.databasePointer = nullptr;
    table_.openMode = 2;
    definition_.fieldNames = names_;
    definition_.fieldTypes = const_cast<char **>(types_.data());
    definition_.fieldCount = static_cast<int16_t>(types_.size());
    ASSERT_EQ(PDXOPEN(&table_, &definition_, 0), nullptr);
    table_.recordNumber = kUntouchedNumber;
  }

  DatabasePointer &state() { return *table_.databasePointer; }

  // The world of read `c`: a fresh table (opened through PDXOPEN when
  // `opened`), a key image, and the scripted field values of a record.
  void prepareRead(const ReadCase &c, bool opened = false) {
    freshTable(c.settings);
    if (opened) openCustomer();
    state().recordDeleted = c.recordDeleted;
    state().recordLock = c.heldLock;
    if (c.read != Read::Position) {
      key_.setText(1, "SMITH");
      key_.setShort(2, 7);
      key_.setDate(3, 24, 12, 1999);
      key_.setNumber(4, 2.5);
    }
    scriptFieldValues();
    engine_.on(EngineOp::RecordNumber, withValue(kEngineNumber));
    if (c.script) c.script(engine_);
  }

  const char *read(const ReadCase &c) {
    switch (c.read) {
      case Read::Position:
        return PDXREAD(&table_, c.where, record_.data(), c.flags, 0);
      case Read::Key:
        return PDXIDXREAD(&table_, c.fields, key_.data(), record_.data(), c.where, c.flags, 0);
      case Read::Field:
        break;
    }
    return PDXFLDREAD(&table_, c.fields, key_.data(), record_.data(), c.where, c.flags, 0);
  }

  // PDXREAD sets lastResult to 0 before its refresh; the searches do not.
  static RecordPath readPath(const ReadCase &c) {
    return RecordPath{.refreshKeeps = c.read == Read::Position ? int16_t{0} : kUntouchedResult,
                      .closest = c.read != Read::Position && c.where == PDX_CLOSEST,
                      .dropsLockRelease = true};
  }

  // What read `c` left: the locks, the record number, memoRecord, the
  // image, the " Record" line and recordDeleted, each by the steps the
  // run got through.
  void expectReadLeft(const ReadCase &c, const Outcome &o) {
    expectRecordLock(o, c.heldLock, readPath(c), c.grantedLock);
    expectGuardReleased(o);
    expectBlobsClosed(o);
    const bool succeeded = !o.run.text;
    const bool locked = o.successesOp(opRecordLock) > 0;
    EXPECT_EQ(recordNumber(), succeeded ? (locked ? -6 : kEngineNumber) : kUntouchedNumber);
    // getRecordFields remembers the image once it has moved every field,
    // which the record number query follows. Each memo text read whole is
    // the image's, even when a later field failed; an inline read holds
    // none.
    const bool transferred = o.countOp(opRecordNumber) > 0;
    const bool fullMemos = c.flags & PDX_READ_MEMOS;
    EXPECT_EQ(state().memoRecord, transferred && fullMemos ? record_.data() : nullptr);
    EXPECT_EQ(heldMemoTexts(record_, fieldCount()), fullMemos ? fullMemoReads(o) : 0);
    const bool reachedFinish = o.countOp(opRecordLock) + o.countOp(opRecordGet) > 0;
    if (!reachedFinish) {
      EXPECT_EQ(record_.text(1), "before");
    }
    EXPECT_EQ(linesStartingWith(o.run.trace, " Record '"), reachedFinish ? 1u : 0u);
    const bool stoppedBeforeTheRecordBuffer =
        o.fault.op == opTableChanged || o.fault.op == opTableRefresh || o.fault.op == opTableLock;
    const bool clears = c.read != Read::Field && !stoppedBeforeTheRecordBuffer;
    EXPECT_EQ(state().recordDeleted, clears ? 0 : c.recordDeleted);
    if (o.fault.op == opDateDecode) {
      EXPECT_EQ(record_.date(3), (std::vector<int16_t>{0, 0, 1900}));
    }
  }

  // The `given` memo texts the written image brought: all released (and
  // their pointers null) once the record was stored (16, 17 or 18), all
  // still owned by the image when it was not.
  void expectWrittenMemoTexts(const Outcome &o, size_t given = 1) {
    const bool stored =
        o.successes("16(1,2)") + o.successes("17(1,2)") + o.successes("18(1,2)") > 0;
    EXPECT_EQ(heldMemoTexts(record_, fieldCount()), stored ? 0 : given);
  }

  // The loop over read `c` on this fixture's table.
  void runRead(const ReadCase &c) {
    loop_.run(FaultScenario{
        .name = c.label,
        .prepare = [&] { prepareRead(c); },
        .act = [&] { return read(c); },
        .expect = [&](const Outcome &o) { return expectRecordCall(o, readPath(c)); },
        .after =
            [&](const Outcome &o) {
              expectReadLeft(c, o);
              expectNextCallsWork();
            },
        .failingOps = c.failingOps,
    });
  }

  int fieldCount() const { return static_cast<int>(types_.size()); }

  // The record lock: the locks the engine holds after the run, followed
  // through the calls that succeeded (`before` held at the start, each
  // granted 69 adds `granted`, each 70 releases its handle, a delete ends
  // the lock of the deleted record), must be the one lock in recordLock.
  void expectRecordLock(const Outcome &o, uint16_t before, const RecordPath &path,
                        uint16_t granted = kGrantedLock) {
    std::set<long> held;
    if (before) held.insert(before);
    for (size_t i = 0; i < o.run.calls.size(); ++i) {
      const bool succeeded = o.succeeded(i);
      switch (o.run.ops[i]) {
        case opRecordLock:
          if (succeeded) held.insert(granted);
          break;
        case opRecordUnlock:
          if (succeeded || path.dropsLockRelease) held.erase(lastArgument(o.run.calls[i]));
          break;
        case opRecordDelete:
          if (succeeded) held.clear();
          break;
        default:
          break;
      }
    }
    EXPECT_LE(held.size(), 1u) << "a record lock the library no longer knows";
    EXPECT_EQ(long{state().recordLock}, held.empty() ? 0 : *held.begin());
  }

  // The guard lock never outlives the call that took it.
  void expectGuardReleased(const Outcome &o) {
    EXPECT_EQ(o.successes(kGuardLock), o.count(kGuardRelease)) << "a guard lock left held";
  }

  // Every blob the run opened is closed.
  void expectBlobsClosed(const Outcome &o) {
    EXPECT_EQ(o.successesOp(opBlobOpenRead) + o.successesOp(opBlobOpenWrite),
              o.countOp(opBlobClose))
        << "a blob left open";
  }

  // After the replay, with the engine failing nothing: the record lock is
  // released when one is held ("Record not locked" otherwise), a fresh
  // read and PDXFREE succeed, and every memo text the images still own is
  // a live block, which is released.
  void expectNextCallsWork() {
    engine_.reset();
    if (session().singleUser == 0) {
      if (state().recordLock != 0) {
        EXPECT_EQ(PDXRECUNLOCK(&table_), nullptr);
        EXPECT_EQ(state().recordLock, 0);
      } else {
        EXPECT_STREQ(PDXRECUNLOCK(&table_), "Record not locked");
      }
    }
    Image fresh = image();
    EXPECT_EQ(PDXREAD(&table_, PDX_FIRST, fresh.data(), 0, 0), nullptr);
    EXPECT_EQ(PDXFREE(&table_), nullptr);
    for (Image *owner : {&record_, &key_, &remembered_}) releaseMemoTexts(*owner);
  }

  // Closes a table opened by openCustomer.
  void closeCustomer() { EXPECT_EQ(PDXCLOSE(&table_), nullptr); }

  // Releases the memo texts `owner` still holds; each must be a live block.
  void releaseMemoTexts(Image &owner) {
    for (int number = 1; number <= fieldCount(); ++number) {
      if (owner.field(number).kind != ImageFieldKind::Memo || !owner.memo(number)) continue;
      EXPECT_EQ(ZAMFREE(owner.memo(number)), 0) << "a memo text that is no live block";
      owner.setMemo(number, nullptr);
    }
  }

  char *names_[5] = {const_cast<char *>("NAME"), const_cast<char *>("AGE"),
                     const_cast<char *>("BORN"), const_cast<char *>("PAY"),
                     const_cast<char *>("NOTE")};
  DbDefinition definition_{};
  Image record_ = image();
  Image key_ = image();
  Image remembered_ = image();  // the image memoRecord names, where a scenario needs one
  FaultLoop loop_{engine_, boxes_};
};

// The table A10, M8, M20: two memo fields, so that a failure at the
// second finds the first one's text moved already.
class TwoMemoFaultTest : public RecordFaultTest {
 protected:
  TwoMemoFaultTest() : RecordFaultTest({"A10", "M8", "M20"}) {}
};

}  // namespace zt::testing
