// stamp_file.h: NAME.px, the primary index stamp.
//
// The stamp records the table's identity and its primary key definition
// (the key's field count and types), nothing about its records. Opening a
// keyed table checks it: missing or not matching the table means the
// primary index is out of date (8); a stamp that cannot be read or is not
// a stamp means it is damaged (7).
#pragma once

#include <cstdint>
#include <string>

#include "catalog.h"

namespace te {

// Writes the stamp of a keyed table to `path` (through a temporary file, so
// a reader never sees half a stamp). Throws EngineError on failure.
void writeStamp(const std::string &path, const std::string &identity, const Catalog &catalog);
// A change of the stamp made inside an index transaction: remembers the
// stamp as it was and puts it back unless kept, so a transaction that does
// not commit leaves table and stamp agreeing.
class StampChange {
 public:
  explicit StampChange(std::string path);
  ~StampChange();
  StampChange(const StampChange &) = delete;
  StampChange &operator=(const StampChange &) = delete;

  void write(const std::string &identity, const Catalog &catalog);
  void remove();
  // The transaction committed: the change stays.
  void keep() { changed_ = false; }

 private:
  std::string path_;
  bool existed_ = false;
  bool readable_ = false;
  std::string previous_;
  bool changed_ = false;
};

// 0 when the stamp at `path` matches the table, 8 when it is missing or
// does not match, 7 when it cannot be read or is not a stamp.
int16_t checkStamp(const std::string &path, const std::string &identity, const Catalog &catalog);

}  // namespace te
