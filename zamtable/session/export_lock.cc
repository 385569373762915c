// export_lock.cc: the process-wide lock of the exports.
#include "export_lock.h"

namespace zt {

std::recursive_mutex &exportMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace zt
