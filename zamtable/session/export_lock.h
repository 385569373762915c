// export_lock.h: serves the callers of the exports one at a time.
//
// Every export takes this process-wide lock for its whole run. It is
// recursive because exports call other exports (PDXOPEN calls
// PDXINDEXADD, PDXWRITE calls PDXRECUNLOCK, ...).
#pragma once

#include <mutex>

namespace zt {

std::recursive_mutex &exportMutex();

// Held for the lifetime of one export call. The outermost export of a
// call tells the engine where the call begins (te_call_begin): its reads
// see every commit that finished before.
class ExportLock {
 public:
  ExportLock();
  ~ExportLock();
  ExportLock(const ExportLock &) = delete;
  ExportLock &operator=(const ExportLock &) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

}  // namespace zt
