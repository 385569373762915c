// lock_signal.h: waking the sessions that wait for a table's locks.
//
// A page of NAME.lck, mapped shared by every session that has the table's
// liveness file open, holds a release counter, a ticket counter and a row
// of waiter places. A request that must wait for a lock takes a place of
// its own (a Waiter), notes there whom it waits for (the session whose
// lock, write or earlier request stands in its way, or the ticket of that
// request), and sleeps on the place's own futex word. A session that lets
// go of something others may wait for wakes only the places that wait
// for it (notifyFrom) or, for a change anybody may wait for, every
// sleeper (notify): a hand-over wakes the waiter whose turn it is, not
// every process on the table. Waits that need no place (SQLite's own
// waits, claims) sleep on the release counter, which every notification
// moves.
//
// A request may also wait for the release of one record of the table: its
// place then stands in that record's line, ordered by a ticket, and the
// release of the record (notifyRecordReleased) wakes only the first live
// waiter in the line, so the record goes to one waiter at a time, in the
// order they came, instead of to a crowd that fights over it.
//
// Every sleep lasts at most a short re-check interval, so a waiter whose
// holder died (the kernel drops its locks but wakes nobody), or that
// found no free place, carries on soon all the same. A place whose owner
// died is taken over by the next waiter that finds none free.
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

// Whom a waiter waits for: a session (its token), the request holding a
// place in line (awaitTicket), or anybody (kAwaitAny).
inline constexpr int64_t kAwaitAny = 0;
constexpr int64_t awaitTicket(int64_t ticket) {
  return ticket | (int64_t{1} << 62);
}
// The release of record `record` (its id; ids that share their low 61 bits
// share a line, which costs a needless wake at most).
constexpr int64_t awaitRecord(int64_t record) {
  return (record & ((int64_t{1} << 61) - 1)) | (int64_t{1} << 61);
}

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
  // Moves the counter and wakes every sleeper, on the counter and in
  // every waiter place.
  void notify() const;
  // Moves the counter, wakes its sleepers and the waiter places that wait
  // for session `token`, for the request holding place `ticket` in line,
  // or for anybody.
  void notifyFrom(int64_t token, std::optional<int64_t> ticket = std::nullopt) const;
  // As notifyFrom(token), after session `token` let go of its lock on
  // record `record`; also wakes the first live waiter in that record's
  // line (Waiter::queueFor), and no other waiter of the line. Places of
  // dead waiters met in the line are freed.
  void notifyRecordReleased(int64_t token, int64_t record) const;
  // How many places stand in the lines of the table's records now, their
  // owners alive or not (for reports and tests).
  int placesInRecordLines() const;
  // A new place in the table's line of waiting requests, below 2^54;
  // nothing when the signal is unmapped.
  std::optional<int64_t> nextTicket() const;

  class Waiter;

 private:
  void wakePlaces(int64_t token, std::optional<int64_t> ticket, bool everyone) const;
  void wakeFirstInLine(int64_t line) const;
  bool ownerGone(int index) const;
  SharedPage page_;  // kLockSignalPage
  int fd_ = -1;      // for liveness probes of places' owners
};

// One waiting request's place in the signal page, held while it lives.
// Without a free place (or an unmapped signal) it sleeps on the release
// counter instead, woken by every notification.
class LockSignal::Waiter {
 public:
  // Takes a place for session `token` (alive: its byte is held through
  // the signal's file), waiting for anybody at first.
  Waiter(const LockSignal &signal, int64_t token);
  ~Waiter();
  Waiter(const Waiter &) = delete;
  Waiter &operator=(const Waiter &) = delete;

  // The value to pass to waitPast, read before looking at what stands in
  // the way. Waits for anybody until await() says otherwise, so that a
  // release while the caller looks is never missed.
  uint32_t current();
  // Notes whom the waiter waits for (a token, awaitTicket(ticket) or
  // kAwaitAny): only their notifications, and notify(), wake it.
  void await(int64_t whom);
  // Sleeps until woken past `seen` (from current()), for at most `timeout`
  // (and at most the re-check interval).
  void waitPast(uint32_t seen, std::chrono::nanoseconds timeout);

  // Puts the place in the line of the waiters for the release of record
  // `record`, at `ticket` (from nextTicket), for as long as the waiter
  // lives: from then on only that record's release when this place is
  // first in its line, and notify(), wake it (current() leaves it there).
  void queueFor(int64_t record, int64_t ticket);
  // True when no live waiter stands before this one in its record's line
  // (always true for a waiter without a place or a line). Places of dead
  // waiters met in the line are freed.
  bool firstInLine() const;

 private:
  const LockSignal &signal_;
  int64_t token_;
  int index_ = -1;       // the place taken; -1 none (the counter serves)
  int64_t line_ = 0;     // awaitRecord(record) once queued; 0 none
  int64_t ticket_ = -1;  // the place in the record's line
};

}  // namespace te
