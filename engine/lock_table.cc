// lock_table.cc: the shared lock table of NAME.lck.
#include "lock_table.h"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "lock_bytes.h"
#include "lock_registry.h"

namespace te {

namespace {

constexpr uint32_t kReady = 0x4c4b5431;  // the mutex is set up
constexpr int64_t kAnyRecord = -1;       // a write of records unknown
constexpr uint64_t kChangedRing = 64;    // finished writes remembered
constexpr std::chrono::milliseconds kLeastMutexWait{1000};
constexpr uint32_t kFree = 0, kTableLockSlot = 1, kRecordLockSlot = 2;

}  // namespace

struct LockSlot {
  uint32_t state;  // set last when published, cleared first when freed
  int32_t type;
  int32_t count;
  uint16_t lockId;
  uint16_t unused;
  int64_t token;
  int64_t handle;
  int64_t record;
  double since;
};

struct LockTablePage {
  uint32_t ready;
  uint32_t highWater;  // slots [0, highWater) may be in use
  int64_t owner;       // the session holding the mutex, 0 none
  int64_t writer;      // the session of the write under way: set last, cleared first
  int64_t writerHandle;
  int64_t writerRecord;           // 0 none yet, kAnyRecord several
  uint64_t finished;              // writes finished
  int64_t changed[kChangedRing];  // the record the n-th finished write changed, at n % ring
  pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kSlotCount =
    static_cast<uint32_t>(kLockSlotPages * kSharedPageSize / sizeof(LockSlot));
static_assert(sizeof(LockTablePage) <= kSharedPageSize);

template <typename T>
T load(const T &word) {
  return std::atomic_ref<T>(const_cast<T &>(word)).load(std::memory_order_acquire);
}
template <typename T>
void store(T &word, std::type_identity_t<T> value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// True for a slot of the handle `me`.
bool heldThrough(const LockSlot &s, const HandleKey &me) {
  return s.token == me.token && s.handle == me.handle;
}

// Takes the set-up byte of `fd`, trying for a second at most (its holder
// only sets a mutex up, unless it is stopped).
bool takeSetUpByte(int fd) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (placeByteLock(fd, kLockTableSetup, 1, F_WRLCK)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return false;
}

// Sets up the process-shared robust mutex of a page nobody uses yet.
bool setUpMutex(LockTablePage &page) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool done = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(&page.mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return done;
}

}  // namespace

LockTable LockTable::map(int fd) {
  LockTable table;
  SharedPage pages = SharedPage::map(fd, kLockTablePage, 1 + kLockSlotPages);
  if (!pages) return table;
  auto &page = *static_cast<LockTablePage *>(pages.data());
  if (load(page.ready) != kReady) {
    // The first session sets the mutex up, under a byte lock of the file:
    // one that dies while at it holds nothing and leaves `ready` unset.
    if (!takeSetUpByte(fd)) return table;
    bool ready = load(page.ready) == kReady || setUpMutex(page);
    if (ready) store(page.ready, kReady);
    placeByteLock(fd, kLockTableSetup, 1, F_UNLCK);
    if (!ready) return table;
  }
  table.pages_ = std::move(pages);
  table.fd_ = fd;
  return table;
}

LockTablePage *LockTable::page() const {
  return static_cast<LockTablePage *>(pages_.data());
}

uint64_t LockTable::finishedWrites() const {
  return page() ? load(page()->finished) : 0;
}

void LockTable::endWrite(int64_t own, bool committed) {
  endPending_ = true;
  endCommitted_ = committed;
  Held held(*this, own, Clock::now() + std::max(wait_, std::chrono::milliseconds{1000}));
  // ends it when taken
}

void LockTable::releaseHandle(const HandleKey &me) {
  releases_.push_back(me);
  Held held(*this, me.token, waitDeadline());  // releases it when taken
}

LockTable::Held::Held(LockTable &table, int64_t own, Clock::time_point deadline)
    : table_(table), page_(table.page()), own_(own) {
  if (!page_) return;
  int rc = 0;
  if (deadline == kNoWait) {
    rc = pthread_mutex_trylock(&page_->mutex);
  } else {
    auto since = std::max(deadline, Clock::now() + kLeastMutexWait).time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec until{static_cast<time_t>(seconds.count()),
                   static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
    rc = pthread_mutex_clocklock(&page_->mutex, CLOCK_MONOTONIC, &until);
  }
  if (rc == EOWNERDEAD) {
    // The holder died inside a section; every state it can have left is
    // consistent (see the header).
    pthread_mutex_consistent(&page_->mutex);
    rc = 0;
  }
  if (rc != 0) {
    stalledBy_ = load(page_->owner);
    return;
  }
  taken_ = true;
  store(page_->owner, own_);
  catchUp();
}

LockTable::Held::~Held() {
  if (!taken_) return;
  store(page_->owner, int64_t{0});
  pthread_mutex_unlock(&page_->mutex);
}

// Does what this process could not do under the mutex before.
void LockTable::Held::catchUp() {
  if (table_.endPending_) endWrite(table_.endCommitted_);
  for (const HandleKey &key : table_.releases_) releaseHandle(key);
  table_.releases_.clear();
}

LockSlot *LockTable::Held::slot(uint32_t index) const {
  auto *first = reinterpret_cast<LockSlot *>(reinterpret_cast<char *>(page_) + kSharedPageSize);
  return first + index;
}

uint32_t LockTable::Held::highWater() const {
  return std::min(load(page_->highWater), kSlotCount);
}

bool LockTable::Held::alive(int64_t token) {
  if (token == own_) return true;
  for (const auto &[known, isAlive] : known_)
    if (known == token) return isAlive;
  struct flock lock {};
  lock.l_type = F_RDLCK;  // finds write locks only (see live_file.h)
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(token);
  lock.l_len = 1;
  // A probe that cannot be made counts the session as alive.
  bool isAlive = ::fcntl(table_.fd_, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
  known_.emplace_back(token, isAlive);
  return isAlive;
}

bool LockTable::Held::slotAlive(LockSlot &s) {
  if (alive(s.token)) return true;
  release(s);
  return false;
}

void LockTable::Held::release(LockSlot &s) {
  store(s.state, kFree);
  uint32_t high = highWater();
  while (high > 0 && load(slot(high - 1)->state) == kFree) store(page_->highWater, --high);
}

LockSlot *LockTable::Held::takeSlot() {
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i)
    if (load(slot(i)->state) == kFree) return slot(i);
  if (high < kSlotCount) {
    // The bound first: a slot is published only below it.
    store(page_->highWater, high + 1);
    return slot(high);
  }
  for (uint32_t i = 0; i < high; ++i)
    if (!slotAlive(*slot(i))) {
      // Freeing it may have lowered the bound below it.
      if (highWater() <= i) store(page_->highWater, i + 1);
      return slot(i);
    }
  return nullptr;
}

// Clears the write mark after the write has ended, noting the record it
// changed in the count of finished writes first.
void LockTable::Held::finishMark(int64_t record) {
  const uint64_t finished = page_->finished;
  store(page_->changed[finished % kChangedRing], record);
  store(page_->finished, finished + 1);
  store(page_->writer, int64_t{0});
}

void LockTable::Held::reclaimDeadMark() {
  int64_t writer = load(page_->writer);
  if (writer != 0 && !alive(writer)) finishMark(kAnyRecord);
}

std::optional<Blocker> LockTable::Held::inTheWay(const HandleKey &me, const LockRule &rule,
                                                 int64_t record) {
  if (!taken_) return std::nullopt;
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i) {
    LockSlot &s = *slot(i);
    const uint32_t state = load(s.state);
    if (state == kFree || heldThrough(s, me)) continue;
    bool meets =
        state == kTableLockSlot ? (rule.tableTypes & lockBit(s.type)) != 0 : rule.recordLocks;
    if (meets && slotAlive(s)) return Blocker{s.token, false};
  }
  // Only what waits for writes looks at the write mark, and at whether its
  // writer lives (a probe of its lock byte): a read beside a busy writer
  // makes no system call here.
  if (!waitsForWrites(rule)) return std::nullopt;
  reclaimDeadMark();
  const int64_t writer = load(page_->writer);
  if (writer == 0 || writer == me.token) return std::nullopt;
  if (rule.request == Request::RecordLock && page_->writerRecord != record &&
      page_->writerRecord != kAnyRecord)
    return std::nullopt;
  return Blocker{writer, true};  // alive: a dead one's mark is gone
}

std::optional<int64_t> LockTable::Held::recordHolder(const HandleKey &me, int64_t record) {
  if (!taken_) return std::nullopt;
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i) {
    LockSlot &s = *slot(i);
    if (load(s.state) != kRecordLockSlot || s.record != record) continue;
    if (heldThrough(s, me)) continue;
    if (slotAlive(s)) return s.token;
  }
  return std::nullopt;
}

bool LockTable::Held::changedSince(uint64_t seen, int64_t record) const {
  const uint64_t finished = load(page_->finished);
  if (finished - seen > kChangedRing) return true;
  for (uint64_t n = seen; n < finished; ++n) {
    int64_t changed = load(page_->changed[n % kChangedRing]);
    if (changed == record || changed == kAnyRecord) return true;
  }
  return false;
}

LockSlot *LockTable::Held::tableLockOf(const HandleKey &me, int type) const {
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i) {
    LockSlot &s = *slot(i);
    if (load(s.state) == kTableLockSlot && heldThrough(s, me) && s.type == type) return &s;
  }
  return nullptr;
}

bool LockTable::Held::addTableLock(const HandleKey &me, int type) {
  if (LockSlot *held = tableLockOf(me, type)) {
    store(held->count, held->count + 1);
    return true;
  }
  LockSlot *s = takeSlot();
  if (!s) return false;
  *s = LockSlot{kFree, type, 1, 0, 0, me.token, me.handle, 0, unixTime()};
  store(s->state, uint32_t{kTableLockSlot});
  return true;
}

void LockTable::Held::releaseTableLock(const HandleKey &me, int type) {
  LockSlot *held = tableLockOf(me, type);
  if (!held) return;
  if (held->count > 1)
    store(held->count, held->count - 1);
  else
    release(*held);
}

bool LockTable::Held::addRecordLock(const HandleKey &me, uint16_t lockId, int64_t record) {
  LockSlot *s = takeSlot();
  if (!s) return false;
  *s = LockSlot{kFree, 0, 0, lockId, 0, me.token, me.handle, record, unixTime()};
  store(s->state, uint32_t{kRecordLockSlot});
  return true;
}

void LockTable::Held::releaseRecordLock(int64_t token, uint16_t lockId) {
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i) {
    LockSlot &s = *slot(i);
    if (load(s.state) == kRecordLockSlot && s.token == token && s.lockId == lockId) release(s);
  }
}

void LockTable::Held::releaseHandle(const HandleKey &me) {
  if (!taken_) return;
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i) {
    LockSlot &s = *slot(i);
    if (load(s.state) != kFree && s.token == me.token && (me.handle == 0 || s.handle == me.handle))
      release(s);
  }
}

void LockTable::Held::purgeDead() {
  if (!taken_) return;
  reclaimDeadMark();
  const uint32_t high = highWater();
  for (uint32_t i = 0; i < high; ++i)
    if (load(slot(i)->state) != kFree) slotAlive(*slot(i));
}

namespace {
// The locks published in `page`.
std::vector<HeldLock> publishedLocks(const LockTablePage &page) {
  std::vector<HeldLock> found;
  const auto *slots =
      reinterpret_cast<const LockSlot *>(reinterpret_cast<const char *>(&page) + kSharedPageSize);
  const uint32_t high = std::min(load(page.highWater), kSlotCount);
  for (uint32_t i = 0; i < high; ++i) {
    const LockSlot &s = slots[i];
    const uint32_t state = load(s.state);
    if (state == kFree) continue;
    found.push_back(HeldLock{state == kRecordLockSlot, s.token, s.handle, s.type, s.count, s.lockId,
                             s.record, s.since});
  }
  return found;
}
}  // namespace

std::vector<HeldLock> LockTable::locksAsTheyStand() const {
  return page() ? publishedLocks(*page()) : std::vector<HeldLock>{};
}

std::vector<HeldLock> LockTable::Held::locks() const {
  return taken_ ? publishedLocks(*page_) : std::vector<HeldLock>{};
}

void LockTable::Held::beginWrite(const HandleKey &me) {
  // A mark left now is of a write that has ended: this one holds SQLite's
  // write lock.
  if (load(page_->writer) != 0) finishMark(page_->writerRecord);
  page_->writerHandle = me.handle;
  page_->writerRecord = 0;
  store(page_->writer, me.token);
}

void LockTable::Held::markRecord(int64_t record) {
  if (load(page_->writer) != own_) return;
  int64_t marked = page_->writerRecord;
  store(page_->writerRecord, marked == 0 || marked == record ? record : kAnyRecord);
}

void LockTable::Held::endWrite(bool committed) {
  if (committed)
    for (int64_t record : table_.deleted_) {
      const uint32_t high = highWater();
      for (uint32_t i = 0; i < high; ++i) {
        LockSlot &s = *slot(i);
        if (load(s.state) == kRecordLockSlot && s.record == record) release(s);
      }
    }
  table_.deleted_.clear();
  table_.endPending_ = false;
  if (load(page_->writer) == own_) finishMark(page_->writerRecord);
}

}  // namespace te
