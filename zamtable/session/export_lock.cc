// export_lock.cc: the process-wide lock of the exports.
#include "export_lock.h"

#include "tabengine.h"

namespace zt {

std::recursive_mutex &exportMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

namespace {
// How deep the exports running now are nested (under the lock).
int depth = 0;
}  // namespace

ExportLock::ExportLock() : guard_(exportMutex()) {
  // The engine ignores it without a session; a scripted engine never sees it.
  if (depth++ == 0) te_call_begin();
}

ExportLock::~ExportLock() {
  --depth;
}

}  // namespace zt
