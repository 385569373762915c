// lock_signal_waiters_test.cc: the waiter places of a table's signal page.
// A waiter is woken by the notifications of whom it awaits, and by a
// notification for everybody, but not by others; when every place is
// taken, a place whose owner is not alive is taken over, and one whose
// owner is alive never is. Whether a waiter was woken shows in its futex
// word (Waiter::current), so nothing here depends on timing.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "library_fixture.h"
#include "live_file.h"
#include "lock_bytes.h"

namespace engine_test {
namespace {

using te::LockSignal;

constexpr int64_t kAlice = 11, kBob = 12, kCarol = 13;
constexpr int kPlaces = 64;  // the places of one signal page

class LockSignalWaiters : public ::testing::Test {
 protected:
  LockSignalWaiters() : file_(te::LiveFile::open(dir_.file("t.lck"), true)) {}
  const LockSignal &signal() const { return file_.signal(); }
  // True when `notification` moves the word of a waiter that awaits
  // `whom`.
  bool wakes(LockSignal::Waiter &waiter, int64_t whom, const std::function<void()> &notification) {
    uint32_t seen = waiter.current();
    waiter.await(whom);
    notification();
    return waiter.current() != seen;
  }
  zt::testing::TempDir dir_;
  te::LiveFile file_;
};

TEST_F(LockSignalWaiters, AreWokenByWhomTheyAwaitOnly) {
  ASSERT_TRUE(signal().mapped());
  LockSignal::Waiter waiter(signal(), kAlice);
  struct Case {
    const char *what;
    int64_t whom;
    std::function<void()> notification;
    bool woken;
  } cases[] = {
      {"the awaited session", kBob, [&] { signal().notifyFrom(kBob); }, true},
      {"another session", kBob, [&] { signal().notifyFrom(kCarol); }, false},
      {"the awaited ticket", te::awaitTicket(5), [&] { signal().notifyFrom(kCarol, 5); }, true},
      {"another ticket", te::awaitTicket(5), [&] { signal().notifyFrom(kCarol, 6); }, false},
      {"a ticket's number taken for a token", te::awaitTicket(5), [&] { signal().notifyFrom(5); },
       false},
      {"anybody awaited", te::kAwaitAny, [&] { signal().notifyFrom(kCarol); }, true},
      {"everybody notified", kBob, [&] { signal().notify(); }, true},
  };
  for (const Case &c : cases) EXPECT_EQ(wakes(waiter, c.whom, c.notification), c.woken) << c.what;
}

TEST_F(LockSignalWaiters, LookingAgainAwaitsAnybodyUntilToldWhom) {
  // A release between the waiter's look and its await() must not be lost.
  LockSignal::Waiter waiter(signal(), kAlice);
  waiter.await(kBob);
  uint32_t seen = waiter.current();
  signal().notifyFrom(kCarol);
  EXPECT_NE(waiter.current(), seen);
}

TEST_F(LockSignalWaiters, WithoutAFreePlaceSleepOnTheCounter) {
  std::vector<std::unique_ptr<LockSignal::Waiter>> taken;
  // Owners that are alive: their liveness bytes are held through another
  // open file description.
  int other = ::open(dir_.file("t.lck").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  for (int i = 0; i < kPlaces; ++i) {
    ASSERT_TRUE(te::placeByteLock(other, 100 + i, 1, F_WRLCK));
    taken.push_back(std::make_unique<LockSignal::Waiter>(signal(), 100 + i));
  }
  LockSignal::Waiter late(signal(), kAlice);
  EXPECT_TRUE(wakes(late, kBob, [&] { signal().notifyFrom(kCarol); }))
      << "took the place of a live owner";
  ::close(other);
}

TEST_F(LockSignalWaiters, TakeOverThePlaceOfADeadOwner) {
  std::vector<std::unique_ptr<LockSignal::Waiter>> taken;
  // Owners whose liveness bytes nobody holds: dead.
  for (int i = 0; i < kPlaces; ++i)
    taken.push_back(std::make_unique<LockSignal::Waiter>(signal(), 100 + i));
  LockSignal::Waiter late(signal(), kAlice);
  EXPECT_FALSE(wakes(late, kBob, [&] { signal().notifyFrom(kCarol); })) << "found no place";
  EXPECT_TRUE(wakes(late, kBob, [&] { signal().notifyFrom(kBob); }));
  // Should the dead owner's leaving still come, the place stays the new
  // owner's.
  taken.clear();
  EXPECT_TRUE(wakes(late, kBob, [&] { signal().notifyFrom(kBob); })) << "the place was freed";
  EXPECT_FALSE(wakes(late, kBob, [&] { signal().notifyFrom(kCarol); }));
}

}  // namespace
}  // namespace engine_test
