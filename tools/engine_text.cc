// engine_text.cc: result texts through ZAMTABLE's error table.
#include "engine_text.h"

#include "engine_results.h"
#include "error_text.h"
#include "tabengine.h"

namespace zamtab {
namespace {

constexpr int16_t kHolderBufferSize = 80;

std::string lockHolder() {
  char holder[kHolderBufferSize] = "";
  if (te_lock_holder(kHolderBufferSize, holder) != 0) return "";
  return holder;
}

}  // namespace

std::string engineText(int16_t code) {
  std::string text = zt::lookupErrorText(code);
  if (code == kRecordLocked || code == kTableLocked) {
    const std::string holder = lockHolder();
    if (!holder.empty()) text += " by " + holder;
  }
  return text;
}

}  // namespace zamtab
