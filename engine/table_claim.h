// table_claim.h: one lock over a table's life cycle.
//
// A delete, a rename, a copy onto a table and an index change hold the
// table's claim, a write lock on the life byte of NAME.lck (lock_bytes.h),
// from their "nobody has the table open" check until the files are
// changed. Every session that has the table open holds a read lock on the
// same byte, from before it registers until its last handle on the table
// closes. So a claim is granted only while no session has the table open,
// and an open during a claim waits for it (within the lock wait) and then
// finds the files as the claim left them: it never registers in a file
// about to go. Both are open-file-description locks: a claimer or session
// that dies holds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "live_file.h"
#include "session.h"
#include "table_paths.h"
#include "table_store.h"

namespace te {

class TableClaim {
 public:
  // Takes the claim on table `paths` into `claim`, creating NAME.lck when
  // it is missing. Gives 0; 83 when a session has the table open, or when
  // another claim holds it for the whole lock wait. When NAME.lck cannot be
  // opened nobody can open the table either, and the claim is empty.
  static int16_t take(Session &s, const TablePaths &paths, std::optional<TableClaim> &claim);

  explicit TableClaim(LiveFile file) : file_(std::move(file)) {}
  // Releases the claim and wakes whoever waits for it.
  ~TableClaim();
  TableClaim(TableClaim &&) = default;
  TableClaim &operator=(TableClaim &&) = delete;
  TableClaim(const TableClaim &) = delete;
  TableClaim &operator=(const TableClaim &) = delete;

 private:
  LiveFile file_;
};

// A share of table `paths`'s life-cycle lock held through a liveness file
// of its own while a session opens its store, so that no claim changes
// the files under the opening; it ends when the session holds its share
// through the store (enterTable) or gives up.
class OpeningShare {
 public:
  // Waits until no claim holds the table, up to `deadline`, and takes the
  // share: true when taken (or NAME.lck cannot be opened, so that nobody
  // can claim the table either), false when a claim still holds it.
  bool take(const TablePaths &paths, std::chrono::steady_clock::time_point deadline);
  // Sleeps until something is released on the table, for a moment at most
  // (and never past `deadline`).
  void pause(std::chrono::steady_clock::time_point deadline) const;

 private:
  LiveFile file_;
};

// How taking a session's share of the life-cycle lock went.
enum class Entry : uint8_t {
  Entered,  // the session holds its share through the store's NAME.lck
  Claimed,  // a claim holds the table now; nothing taken
  Stale,    // the store's files are no longer those at the table's name
            // (a claim changed them); nothing taken
};
// Takes the share, before the session's first handle on the store's table
// registers, without waiting. On Claimed and Stale the caller lets go of
// the store and starts over.
Entry enterTable(TableStore &store);
// Lets go of the share when the session's last handle on the table closes
// (nothing for a table on the server, whose store's connection holds the
// table's Open key until it closes).
void leaveTable(TableStore &store);

}  // namespace te
