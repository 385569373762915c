// server_changes.h: the change counter of a table on the server, for the
// connection's read cache: the table's data version (the newest entry of
// its counted index's change log and its change count, which every commit
// that changes what a reader keeps moves), read in one round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "change_source.h"
#include "table_database.h"

namespace te {

class ServerChanges final : public ChangeSource {
 public:
  // The data version of the table whose schema `db` works in; `db`
  // outlives this.
  explicit ServerChanges(Connection &db) : db_(db) {}

  // Reads the data version (one round trip), made even: a commit on the
  // server is whole or not there. Throws SqlError.
  std::optional<uint64_t> current() const override;
  std::optional<uint64_t> stable() const override { return current(); }
  // No look before a read: its snapshot's version is known after it.
  std::optional<uint64_t> stampBefore() const override { return std::nullopt; }
  std::optional<uint64_t> stampAfter(std::optional<uint64_t>) const override;
  bool remote() const override { return true; }
  // Nothing is kept of what commits changed: after any, the cache
  // forgets everything.
  bool changedBetween(uint64_t, uint64_t, std::vector<int64_t> &, int64_t *) const override {
    return false;
  }

 private:
  Connection &db_;
};

}  // namespace te
