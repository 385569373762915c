// message_box.h: shows a notice of ZAMTABLE's own (the rebuild notice of
// PDXOPEN) the way ZAMSHARE shows its messages: through the message hook
// the application installed, or by default on standard error.
#pragma once

#include <cstdint>

namespace zt {

// Shows `text` and returns the answer (1 = OK).
int16_t showMessageBox(const char *text);

}  // namespace zt
