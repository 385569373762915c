// single_out_of_memory_test.cc: writes that run out of memory inside their
// transaction, with the rollback that follows running out too. Once armed,
// the n-th allocation and every later one fail: SQLite's (through an
// allocator of the test's own), the engine's own C++ allocations (operator
// new; not in sanitizer builds, whose runtime owns it), or both. For n = 1,
// 2, 3 ... each write gives 0 or 40 and never ends the process, and the
// table holds exactly the writes that succeeded and serves the handle as
// before.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "single_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_TEST_SANITIZER_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_TEST_SANITIZER_NEW 1
#endif

namespace {

// The allocators that can be made to fail.
enum Allocator : unsigned { kSqlite = 1, kProgram = 2 };

// Which allocation fails: the allocators armed, the count of their
// allocations since arming and the first to fail.
struct FailureCount {
  unsigned allocators = 0;
  uint64_t failFrom = 0;  // 0: none fails
  uint64_t seen = 0;
  bool fired = false;
};

FailureCount &failureCount() {
  static FailureCount count;
  return count;
}

// True when the allocation being made now by `allocator` must fail.
bool refuseAllocation(Allocator allocator) {
  FailureCount &count = failureCount();
  if (count.failFrom == 0 || !(count.allocators & allocator)) return false;
  if (++count.seen < count.failFrom) return false;
  count.fired = true;
  return true;
}

}  // namespace

#ifndef ENGINE_TEST_SANITIZER_NEW
// The program's operator new fails as armed; delete is plain free, which
// gcc would take for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size) {
  void *block = refuseAllocation(kProgram) ? nullptr : std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void *operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void *block) noexcept {
  std::free(block);
}
void operator delete[](void *block) noexcept {
  std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
  std::free(block);
}
#endif

namespace engine_test {
namespace {

// Failing allocations for the test's duration: SQLite is shut down and
// configured anew with an allocator that fails as armed (so no connection
// may be open when it is made or goes), and gets its own allocator back at
// the end.
class FailingMemory {
 public:
  FailingMemory() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &original());
    sqlite3_mem_methods failing = original();
    failing.xMalloc = [](int size) {
      return refuseAllocation(kSqlite) ? nullptr : original().xMalloc(size);
    };
    failing.xRealloc = [](void *old, int size) {
      return refuseAllocation(kSqlite) ? nullptr : original().xRealloc(old, size);
    };
    installed_ = sqlite3_config(SQLITE_CONFIG_MALLOC, &failing) == SQLITE_OK;
    sqlite3_initialize();
  }
  ~FailingMemory() {
    disarm();
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_MALLOC, &original());
    sqlite3_initialize();
  }
  FailingMemory(const FailingMemory &) = delete;
  FailingMemory &operator=(const FailingMemory &) = delete;

  bool installed() const { return installed_; }
  // From now on the n-th allocation (n from 1) of `allocators` and every
  // later one fail.
  static void arm(unsigned allocators, uint64_t n) {
    failureCount() = FailureCount{allocators, n, 0, false};
  }
  static void disarm() { failureCount().failFrom = 0; }
  // True when an allocation was refused since the last arm.
  static bool fired() { return failureCount().fired; }

 private:
  static sqlite3_mem_methods &original() {
    static sqlite3_mem_methods methods;
    return methods;
  }
  bool installed_ = false;
};

// The allocators that run out in one test.
struct Shortage {
  const char *name;
  unsigned allocators;
};

const Shortage kShortages[] = {
    {"SQLite", kSqlite},
#ifndef ENGINE_TEST_SANITIZER_NEW
    {"Program", kProgram},
    {"Both", kSqlite | kProgram},
#endif
};

void PrintTo(const Shortage &shortage, std::ostream *out) {
  *out << shortage.name;
}

class single_out_of_memory : public EngineTest, public ::testing::WithParamInterface<Shortage> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(memory_.installed());
  }
  FailingMemory memory_;
};

// Every record of the open order as "name age".
std::vector<std::string> records(uint16_t table, uint16_t buffer) {
  std::vector<std::string> all;
  for (int16_t code = te_goto_first(table); code == 0; code = te_goto_next(table)) {
    char name[21] = {};
    int16_t age = 0;
    if (te_record_get(table, buffer) || te_get_alpha(buffer, 1, sizeof name, name) ||
        te_get_short(buffer, 2, &age))
      return {"<unreadable>"};
    all.push_back(std::string(name) + " " + std::to_string(age));
  }
  return all;
}

using Strings = std::vector<std::string>;

// A write under test on the table "a 1", "b 2", "c 3" with "b" current and
// in the buffer, and the records it leaves when it succeeds.
struct Write {
  const char *name;
  int16_t (*run)(uint16_t table, uint16_t buffer);
  Strings after;
};

const Write kWrites[] = {
    {"add",
     [](uint16_t table, uint16_t buffer) {
       te_put_alpha(buffer, 1, "d");
       return te_record_add(table, buffer);
     },
     {"a 1", "b 2", "c 3", "d 2"}},
    {"replace",
     [](uint16_t table, uint16_t buffer) {
       te_put_short(buffer, 2, 9);
       return te_record_replace(table, buffer);
     },
     {"a 1", "b 9", "c 3"}},
    {"delete", [](uint16_t table, uint16_t) { return te_record_delete(table); }, {"a 1", "c 3"}},
};

TEST_P(single_out_of_memory, WritesGiveFortyAndTheRollbackNeverEndsTheProcess) {
  const Strings before = {"a 1", "b 2", "c 3"};
  for (const Write &write : kWrites) {
    SCOPED_TRACE(write.name);
    std::string name = std::string("t_") + write.name;
    ASSERT_EQ(createTable(name, kNameAge), 0);
    ASSERT_EQ(addKey(name, 1), 0);
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    for (int16_t age = 1; age <= 3; ++age)
      ASSERT_EQ(addRow(table, buffer, std::string(1, char('a' + age - 1)), age), 0);
    // A write that runs out of memory changes nothing, so the next run
    // starts from the same table; the first run that meets no failure
    // succeeds and ends the loop.
    int16_t result = -1;
    for (uint64_t n = 1; result != 0; ++n) {
      SCOPED_TRACE("failing from allocation " + std::to_string(n));
      ASSERT_EQ(te_goto_number(table, 2), 0);
      ASSERT_EQ(te_record_get(table, buffer), 0);
      FailingMemory::arm(GetParam().allocators, n);
      result = write.run(table, buffer);
      FailingMemory::disarm();
      ASSERT_TRUE(result == 0 || (FailingMemory::fired() && result == 40)) << "result " << result;
      // The handle reads on (no transaction was left open), and the table
      // holds the write exactly when it succeeded.
      ASSERT_EQ(records(table, buffer), result == 0 ? write.after : before);
    }
    ASSERT_EQ(addRow(table, buffer, "e", 5), 0);
    EXPECT_EQ(records(table, buffer).back(), "e 5");
    ASSERT_EQ(te_table_close(table), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shortages, single_out_of_memory, ::testing::ValuesIn(kShortages),
                         [](const ::testing::TestParamInfo<Shortage> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine_test
