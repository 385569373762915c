// snapshot_releaser.h: ends the held read snapshots (held_snapshot.h) of a
// process whose session has gone idle.
//
// A held read transaction keeps other sessions' checkpoints from starting
// the write-ahead log again, so it must not outlast the operations that
// use it. A thread of the process, started with the first held snapshot,
// ends every held snapshot once no engine operation has begun for a
// couple of milliseconds (it takes an engine turn, engine_turn.h, so it
// never works beside an operation). It sleeps while nothing is held, and
// stops at te_session_end, at process exit and in a forked child (which
// never inherits a held snapshot: they are all ended before a fork).
#pragma once

namespace te {

class HeldSnapshot;

// In an engine turn: `snapshot` now holds its transaction; starts the
// releaser when it is not running. False when it cannot be noted (no
// memory, no thread): the snapshot must not be held then.
bool noteSnapshotHeld(HeldSnapshot &snapshot) noexcept;
// In an engine turn: `snapshot` has ended its transaction.
void noteSnapshotEnded(HeldSnapshot &snapshot) noexcept;
// In an engine turn: ends every held snapshot and stops the releaser
// (te_session_end).
void stopSnapshotReleaser() noexcept;

}  // namespace te
