// engine_turn.h: one engine operation at a time in this process.
//
// Every exported operation runs inside an EngineTurn (engine_error.h's
// guarded()): a process-wide mutex, recursive because a user's callback
// inside an operation may call the engine again. The snapshot releaser
// (snapshot_releaser.h) works on the session's connections from a thread
// of its own, and only in a turn it takes when no operation has begun for
// a while, which it tells by the number of turns taken. A child made by
// fork starts with the mutex free, whatever the parent's threads did.
#pragma once

#include <cstdint>

namespace te {

// Holds the engine's turn for the scope. Never throws.
class EngineTurn {
 public:
  EngineTurn() noexcept;
  ~EngineTurn();
  EngineTurn(const EngineTurn &) = delete;
  EngineTurn &operator=(const EngineTurn &) = delete;
};

// The number of turns begun in this process so far.
uint64_t turnsBegun() noexcept;

// Takes the turn without waiting, and only when no turn has begun since
// turnsBegun() gave `seen`: true when the caller now holds it (and must
// give it back with endIdleTurn()).
bool takeIdleTurn(uint64_t seen) noexcept;
void endIdleTurn() noexcept;

}  // namespace te
