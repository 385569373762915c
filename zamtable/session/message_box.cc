// message_box.cc: ZAMTABLE's message box, through ZAMSHARE's hook.
#include "message_box.h"

#include "zamshare.h"

namespace zt {

int16_t showMessageBox(const char *text) {
  // ZAMSHARE hands out the hook in force only by exchanging it: take it and
  // put it straight back. Callers of ZAMTABLE are served one at a time, so
  // only a ZAMSHARE message of another thread could fall in between.
  ZamMessageHook hook = ZAMSETMESSAGEHOOK(nullptr);
  ZAMSETMESSAGEHOOK(hook);
  return hook(text);
}

}  // namespace zt
