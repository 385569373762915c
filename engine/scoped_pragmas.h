// scoped_pragmas.h: connection settings (PRAGMAs with whole-number values)
// that hold while an object lives and are given back their earlier values
// when it goes: a bulk operation's larger page cache, say.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sqlite_util.h"

namespace te {

struct PragmaValue {
  const char *pragma;  // a name of the engine's own, never outside input
  int64_t value;
};

// The page cache of a connection for a bulk operation (64 MiB): enough
// that the pages it reads or changes are read or written once.
inline constexpr PragmaValue kBulkCacheSize{"cache_size", -65536};

class ScopedPragmas {
 public:
  // Reads each setting's value on `db`, then sets the new ones; on a
  // connection that takes no such settings (the server's) does nothing.
  // Throws SqlError (nothing is changed then).
  ScopedPragmas(Connection &db, std::initializer_list<PragmaValue> settings);
  // Gives back the earlier values; one that cannot be set back stays
  // (costing memory at most). Never throws.
  ~ScopedPragmas();
  ScopedPragmas(const ScopedPragmas &) = delete;
  ScopedPragmas &operator=(const ScopedPragmas &) = delete;

 private:
  Connection &db_;
  std::vector<PragmaValue> earlier_;
};

}  // namespace te
