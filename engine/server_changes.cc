// server_changes.cc: looking at a server table's data version.
#include "server_changes.h"

namespace te {

std::optional<uint64_t> ServerChanges::current() const {
  lastLook_ = static_cast<uint64_t>(db_.dataVersion()) << 1;
  return lastLook_;
}

}  // namespace te
