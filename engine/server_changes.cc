// server_changes.cc: looking at a server table's data version.
#include "server_changes.h"

namespace te {

std::optional<uint64_t> ServerChanges::current() const {
  return static_cast<uint64_t>(db_.dataVersion()) << 1;
}

std::optional<uint64_t> ServerChanges::stampAfter(std::optional<uint64_t>) const {
  std::optional<int64_t> version = db_.lastReadVersion();
  if (!version) return std::nullopt;
  return static_cast<uint64_t>(*version) << 1;
}

}  // namespace te
