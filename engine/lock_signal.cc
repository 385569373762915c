// lock_signal.cc: the futex page of NAME.lck.
#include "lock_signal.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <thread>

namespace te {

namespace {

constexpr uint64_t kTicketMask = (uint64_t{1} << 54) - 1;
constexpr int kPlaces = 64;  // one bit each in SignalPage::taken

// A waiting request's place: it sleeps on `word`, which a notification
// for whom it awaits moves.
struct WaiterPlace {
  uint32_t word;
  uint32_t sleeping;  // 1 while its owner sleeps on the word
  int64_t token;      // the owner; 0 while the place is being taken or given up
  int64_t awaited;    // a token, awaitTicket(ticket), awaitRecord(record) or kAwaitAny
  int64_t ticket;     // the place in a record's line, while awaited is one
};

struct SignalPage {
  uint32_t counter;   // moved by every release
  uint32_t sleepers;  // sessions sleeping on the counter now
  uint64_t tickets;   // the next place in line
  uint64_t taken;     // bit i: places[i] has an owner
  uint64_t unused;
  WaiterPlace places[kPlaces];
};
static_assert(sizeof(SignalPage) <= kSharedPageSize);

SignalPage &pageOf(void *page) {
  return *static_cast<SignalPage *>(page);
}

template <typename T>
std::atomic_ref<T> atomic(T &word) {
  return std::atomic_ref<T>(word);
}

long futex(uint32_t *word, int op, uint32_t value, const timespec *timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Sleeps on `word` while it holds `seen`, for `span` at most.
void sleepOn(uint32_t &word, uint32_t seen, std::chrono::nanoseconds span) {
  using namespace std::chrono;
  timespec wait{static_cast<time_t>(duration_cast<seconds>(span).count()),
                static_cast<long>((span % seconds{1}).count())};
  // Returns at once when the word has moved since `seen`: a release
  // between the caller's look and this sleep is never missed.
  futex(&word, FUTEX_WAIT, seen, &wait);
}

std::chrono::nanoseconds recheckSpan(std::chrono::nanoseconds timeout) {
  return std::clamp<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds{0},
                                              kRecheckInterval);
}

// True when session `token` holds its liveness byte in the file `fd`
// through another open file description. A probe that cannot be made
// counts it as alive.
bool holdsByte(int fd, int64_t token) {
  struct flock lock {};
  lock.l_type = F_RDLCK;  // finds write locks only
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(token);
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// Gives up place `index` of session `owner`: false when it is not that
// session's (any more).
bool freePlace(SignalPage &page, int index, int64_t owner) {
  WaiterPlace &place = page.places[index];
  if (!atomic(place.token).compare_exchange_strong(owner, 0)) return false;
  atomic(place.sleeping).store(0);
  atomic(place.awaited).store(kAwaitAny);
  atomic(page.taken).fetch_and(~(uint64_t{1} << index));
  return true;
}

// Moves the word of `place` and wakes its owner if it sleeps.
void wakePlace(WaiterPlace &place) {
  atomic(place.word).fetch_add(1);
  if (atomic(place.sleeping).load() != 0) futex(&place.word, FUTEX_WAKE, 1, nullptr);
}

// The place standing first in `line` (an awaitRecord value) among the
// places taken, or before `before` when given (ties go by index); -1 when
// none does.
int firstPlaceIn(SignalPage &page, int64_t line, std::optional<int64_t> before = {},
                 int self = -1) {
  int first = -1;
  int64_t least = 0;
  for (uint64_t taken = atomic(page.taken).load(); taken != 0; taken &= taken - 1) {
    const int i = std::countr_zero(taken);
    WaiterPlace &place = page.places[i];
    if (i == self || atomic(place.awaited).load() != line) continue;
    const int64_t ticket = atomic(place.ticket).load();
    if (before && (ticket > *before || (ticket == *before && i > self))) continue;
    if (first < 0 || ticket < least) {
      first = i;
      least = ticket;
    }
  }
  return first;
}

}  // namespace

LockSignal LockSignal::map(int fd) {
  LockSignal signal;
  signal.page_ = SharedPage::map(fd, kLockSignalPage);
  signal.fd_ = fd;
  return signal;
}

uint32_t LockSignal::current() const {
  if (!page_) return 0;
  return atomic(pageOf(page_.data()).counter).load();
}

void LockSignal::waitPast(uint32_t seen, std::chrono::nanoseconds timeout) const {
  std::chrono::nanoseconds span = recheckSpan(timeout);
  if (!page_) {
    std::this_thread::sleep_for(span);
    return;
  }
  SignalPage &page = pageOf(page_.data());
  atomic(page.sleepers).fetch_add(1);
  sleepOn(page.counter, seen, span);
  atomic(page.sleepers).fetch_sub(1);
}

void LockSignal::notify() const {
  wakePlaces(kAwaitAny, std::nullopt, true);
}

void LockSignal::notifyFrom(int64_t token, std::optional<int64_t> ticket) const {
  wakePlaces(token, ticket, false);
}

void LockSignal::wakePlaces(int64_t token, std::optional<int64_t> ticket, bool everyone) const {
  if (!page_) return;
  SignalPage &page = pageOf(page_.data());
  atomic(page.counter).fetch_add(1);
  if (atomic(page.sleepers).load() != 0) futex(&page.counter, FUTEX_WAKE, INT_MAX, nullptr);
  for (uint64_t taken = atomic(page.taken).load(); taken != 0; taken &= taken - 1) {
    WaiterPlace &place = page.places[std::countr_zero(taken)];
    const int64_t awaited = atomic(place.awaited).load();
    if (!everyone && awaited != kAwaitAny && awaited != token &&
        !(ticket && awaited == awaitTicket(*ticket)))
      continue;
    wakePlace(place);
  }
}

void LockSignal::notifyRecordReleased(int64_t token, int64_t record) const {
  wakePlaces(token, std::nullopt, false);
  if (page_) wakeFirstInLine(awaitRecord(record));
}

void LockSignal::wakeFirstInLine(int64_t line) const {
  SignalPage &page = pageOf(page_.data());
  for (int first = firstPlaceIn(page, line); first >= 0; first = firstPlaceIn(page, line)) {
    // A waiter that died in the line would take the wake with it.
    if (!ownerGone(first)) {
      wakePlace(page.places[first]);
      return;
    }
  }
}

// True when place `index` has an owner that is no longer alive; the place
// is freed then. A place being taken or given up (no owner) is not gone.
bool LockSignal::ownerGone(int index) const {
  SignalPage &page = pageOf(page_.data());
  const int64_t owner = atomic(page.places[index].token).load();
  if (owner == 0 || holdsByte(fd_, owner)) return false;
  freePlace(page, index, owner);
  return true;
}

int LockSignal::placesInRecordLines() const {
  if (!page_) return 0;
  SignalPage &page = pageOf(page_.data());
  int count = 0;
  for (uint64_t taken = atomic(page.taken).load(); taken != 0; taken &= taken - 1) {
    const int64_t awaited = atomic(page.places[std::countr_zero(taken)].awaited).load();
    count += awaited == awaitRecord(awaited);
  }
  return count;
}

std::optional<int64_t> LockSignal::nextTicket() const {
  if (!page_) return std::nullopt;
  uint64_t ticket = atomic(pageOf(page_.data()).tickets).fetch_add(1);
  return static_cast<int64_t>(ticket & kTicketMask);
}

LockSignal::Waiter::Waiter(const LockSignal &signal, int64_t token)
    : signal_(signal), token_(token) {
  if (!signal.page_ || token == 0) return;
  SignalPage &page = pageOf(signal.page_.data());
  auto own = [&](int index) {
    index_ = index;
    atomic(page.places[index].awaited).store(kAwaitAny);
  };
  uint64_t taken = atomic(page.taken).load();
  while (taken != ~uint64_t{0}) {
    const int free = std::countr_one(taken);
    if (atomic(page.taken).compare_exchange_weak(taken, taken | (uint64_t{1} << free))) {
      own(free);
      atomic(page.places[free].token).store(token);
      return;
    }
  }
  // Every place is taken: take over one whose owner died waiting.
  for (int i = 0; i < kPlaces; ++i) {
    int64_t owner = atomic(page.places[i].token).load();
    if (owner == 0 || owner == token || holdsByte(signal.fd_, owner)) continue;
    if (atomic(page.places[i].token).compare_exchange_strong(owner, token)) {
      own(i);
      return;
    }
  }
}

LockSignal::Waiter::~Waiter() {
  if (index_ < 0) return;
  // A place taken over (its owner counted as dead) is no longer this one's.
  freePlace(pageOf(signal_.page_.data()), index_, token_);
}

uint32_t LockSignal::Waiter::current() {
  if (index_ < 0) return signal_.current();
  WaiterPlace &place = pageOf(signal_.page_.data()).places[index_];
  if (!line_) atomic(place.awaited).store(kAwaitAny);
  return atomic(place.word).load();
}

void LockSignal::Waiter::await(int64_t whom) {
  if (index_ < 0 || line_) return;
  atomic(pageOf(signal_.page_.data()).places[index_].awaited).store(whom);
}

void LockSignal::Waiter::waitPast(uint32_t seen, std::chrono::nanoseconds timeout) {
  if (index_ < 0) {
    signal_.waitPast(seen, timeout);
    return;
  }
  WaiterPlace &place = pageOf(signal_.page_.data()).places[index_];
  atomic(place.sleeping).store(1);
  sleepOn(place.word, seen, recheckSpan(timeout));
  atomic(place.sleeping).store(0);
}

void LockSignal::Waiter::queueFor(int64_t record, int64_t ticket) {
  if (index_ < 0) return;
  line_ = awaitRecord(record);
  ticket_ = ticket;
  WaiterPlace &place = pageOf(signal_.page_.data()).places[index_];
  atomic(place.ticket).store(ticket);
  atomic(place.awaited).store(line_);
}

bool LockSignal::Waiter::firstInLine() const {
  if (index_ < 0 || !line_) return true;
  SignalPage &page = pageOf(signal_.page_.data());
  for (int earlier = firstPlaceIn(page, line_, ticket_, index_); earlier >= 0;
       earlier = firstPlaceIn(page, line_, ticket_, index_))
    if (!signal_.ownerGone(earlier)) return false;
  return true;
}

}  // namespace te
