// lock_signal.h: waking the sessions that wait for a table's locks.
//
// A page of NAME.lck, mapped shared by every session that has the table's
// liveness file open, holds a release counter and a ticket counter. A
// session that lets go of something others may wait for (a lock, a claim,
// its place in line) moves the counter and wakes the sleepers with a
// futex, so a hand-over takes microseconds. A waiter sleeps on the counter
// for at most a short re-check interval, so one whose holder died (the
// kernel drops its locks but wakes nobody) carries on soon all the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "shared_page.h"

namespace te {

// How long a waiter sleeps at most before it looks again: the time a
// dead holder, or a holder on another host, can keep it waiting past the
// release.
inline constexpr std::chrono::milliseconds kRecheckInterval{20};

class LockSignal {
 public:
  LockSignal() = default;

  // Maps the signal page of the open liveness file `fd`, growing the file
  // to hold it. When that fails the signal is unmapped: waits are plain
  // sleeps of the re-check interval and there are no tickets.
  static LockSignal map(int fd);
  bool mapped() const { return static_cast<bool>(page_); }

  // The release counter now.
  uint32_t current() const;
  // Sleeps until the counter is no longer `seen`, for at most `timeout`
  // (and at most the re-check interval).
  void waitPast(uint32_t seen, std::chrono::nanoseconds timeout) const;
  // Moves the counter and wakes every sleeper.
  void notify() const;
  // A new place in the table's line of waiting requests, below 2^56;
  // nothing when the signal is unmapped.
  std::optional<int64_t> nextTicket() const;

 private:
  SharedPage page_;  // kLockSignalPage
};

}  // namespace te
