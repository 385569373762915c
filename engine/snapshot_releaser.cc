// snapshot_releaser.cc: the thread that ends idle sessions' held snapshots.
#include "snapshot_releaser.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine_turn.h"
#include "held_snapshot.h"

namespace te {

namespace {

// How long no operation may have begun before held snapshots end.
constexpr long kIdleNanoseconds = 2'000'000;

// The held snapshots; read and changed in an engine turn only. Their
// number, for the releaser to look at outside a turn.
std::vector<HeldSnapshot *> held;
std::atomic<size_t> heldCount{0};

// The releaser thread and what it sleeps on. `wake` and `stop` are
// guarded by `sleepLock`.
pthread_mutex_t sleepLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sleeping;
pthread_t thread;
bool running = false;
bool wake = false;
bool stop = false;
bool idle = false;  // in the wait for a held snapshot (not the timed one)

void initSleeping() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&sleeping, &attributes);
  pthread_condattr_destroy(&attributes);
}

void endAllHeld() noexcept {
  // end() takes each one off the list.
  while (!held.empty()) held.back()->end();
}

// Sleeps until woken (stop or a newly held snapshot), for at most
// `nanoseconds` when that is not 0. Gives false once the releaser must
// stop.
bool sleepFor(long nanoseconds) {
  pthread_mutex_lock(&sleepLock);
  if (nanoseconds == 0) {
    idle = true;
    while (!wake && !stop && heldCount.load() == 0) pthread_cond_wait(&sleeping, &sleepLock);
    idle = false;
  } else if (!stop) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += nanoseconds;
    until.tv_sec += until.tv_nsec / 1'000'000'000;
    until.tv_nsec %= 1'000'000'000;
    while (!stop && pthread_cond_timedwait(&sleeping, &sleepLock, &until) == 0) {
    }
  }
  wake = false;
  bool goOn = !stop;
  pthread_mutex_unlock(&sleepLock);
  return goOn;
}

// The releaser: while snapshots are held, looks every couple of
// milliseconds whether an operation has begun since it last looked; when
// none has, ends them all; then sleeps until the next one is held.
void *release(void *) {
  while (sleepFor(0)) {
    for (;;) {
      uint64_t seen = turnsBegun();
      if (!sleepFor(kIdleNanoseconds)) return nullptr;
      if (heldCount.load() == 0) break;
      if (!takeIdleTurn(seen)) continue;
      endAllHeld();
      endIdleTurn();
      break;
    }
  }
  return nullptr;
}

// Wakes the releaser: to stop, or (not `stopping`) when it waits for a
// held snapshot. Its timed sleeps are left alone: it looks at the held
// snapshots after each of them anyway, and a wake-up for every snapshot
// held beside a busy writer would cost a thread switch per commit.
void signalReleaser(bool stopping) {
  pthread_mutex_lock(&sleepLock);
  if (stopping) stop = true;
  if (stopping || idle) {
    wake = true;
    pthread_cond_signal(&sleeping);
  }
  pthread_mutex_unlock(&sleepLock);
}

void joinReleaser() noexcept {
  if (!running) return;
  signalReleaser(true);
  pthread_join(thread, nullptr);
  running = false;
}

// Before a fork the parent ends what it holds (the child must not think
// it holds read marks whose file locks stay with the parent); the child
// has no releaser thread.
void beforeFork() {
  EngineTurn turn;
  endAllHeld();
}
void afterForkInParent() {}
void afterForkInChild() {
  pthread_mutex_init(&sleepLock, nullptr);
  initSleeping();
  running = false;
  wake = false;
  stop = false;
  idle = false;
}

// Once per process: the fork handlers and the stop at exit. False when
// they cannot be set up (then nothing is ever held).
bool prepareReleaser() noexcept {
  initSleeping();
  return pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0 &&
         std::atexit([] { joinReleaser(); }) == 0;
}

// Starts the thread with every signal blocked, so that the process's
// signals keep going to the threads of the engine's user.
bool startReleaser() noexcept {
  static const bool prepared = prepareReleaser();
  if (!prepared) return false;
  stop = false;
  wake = false;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  running = pthread_create(&thread, nullptr, release, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return running;
}

}  // namespace

bool noteSnapshotHeld(HeldSnapshot &snapshot) noexcept {
  if (!running && !startReleaser()) return false;
  try {
    held.push_back(&snapshot);
  } catch (...) {
    return false;
  }
  heldCount.store(held.size());
  if (held.size() == 1) signalReleaser(false);
  return true;
}

void noteSnapshotEnded(HeldSnapshot &snapshot) noexcept {
  held.erase(std::remove(held.begin(), held.end(), &snapshot), held.end());
  heldCount.store(held.size());
}

void stopSnapshotReleaser() noexcept {
  endAllHeld();
  joinReleaser();
}

}  // namespace te
