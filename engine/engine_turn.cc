// engine_turn.cc: the process-wide mutex around engine operations.
#include "engine_turn.h"

#include <pthread.h>

#include <atomic>

namespace te {

namespace {

pthread_mutex_t turn = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<uint64_t> begun{0};

void makeTurnFree() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&turn, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Around fork: the parent holds the turn while it forks, so no thread is
// inside an operation then; the child, whose only thread is the forking
// one, gets a free mutex (a recursive mutex knows its owner by thread id,
// which differs in the child).
void beforeFork() {
  pthread_mutex_lock(&turn);
}
void afterForkInParent() {
  pthread_mutex_unlock(&turn);
}
void afterForkInChild() {
  makeTurnFree();
}

[[maybe_unused]] const bool forkHandled =
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;

}  // namespace

EngineTurn::EngineTurn() noexcept {
  pthread_mutex_lock(&turn);
  // Only the turn's holder counts, so no atomic increment is needed.
  begun.store(begun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

EngineTurn::~EngineTurn() {
  pthread_mutex_unlock(&turn);
}

uint64_t turnsBegun() noexcept {
  return begun.load(std::memory_order_relaxed);
}

bool takeIdleTurn(uint64_t seen) noexcept {
  if (pthread_mutex_trylock(&turn) != 0) return false;
  if (begun.load(std::memory_order_relaxed) == seen) return true;
  pthread_mutex_unlock(&turn);
  return false;
}

void endIdleTurn() noexcept {
  pthread_mutex_unlock(&turn);
}

}  // namespace te
