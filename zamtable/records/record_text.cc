// record_text.cc: record images shown as text for the trace lines.
#include "record_text.h"

#include <algorithm>
#include <cstring>

#include "database_pointer.h"
#include "record_layout.h"
#include "session_state.h"

namespace zt {

std::string recordText(const DatabasePointer *state, const void *image) {
  if (!state || !image) return {};
  const size_t lineSize = sizeof session().traceLine - 1;
  // The lower of the two limits wins: with 300 bytes of room in the trace line, a 500-byte record
  // is cut at 300 and a 120-byte key image is read for 120 bytes.
  const size_t size = std::min(recordSize(state->fieldTypes, state->fieldCount), lineSize);
  const char *bytes = static_cast<const char *>(image);
  // The search stops at size because an image need not contain a zero byte; without one, the whole
  // size is taken.
  const void *zero = std::memchr(bytes, '\0', size);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char *>(zero) - bytes) : size;
  return std::string(bytes, length);
}

}  // namespace zt
