// engine_text.cc: result texts as the engine words them.
#include "engine_text.h"

#include "tabengine.h"

namespace zamtab {
namespace {

// Gives the engine's wording of a result code and, for the two lock codes, adds the holder's name;
// when the engine names no holder or that query fails, the wording stands alone.
constexpr int16_t kHolderBufferSize = 80;

std::string lockHolder() {
  char holder[kHolderBufferSize] = "";
  if (te_lock_holder(kHolderBufferSize, holder) != 0) return "";
  return holder;
}

}  // namespace

std::string engineText(int16_t code) {
  std::string text = te_result_text(code);
  if (code == TE_ERR_RECORD_LOCKED || code == TE_ERR_TABLE_LOCKED) {
    const std::string holder = lockHolder();
    if (!holder.empty()) text += " by " + holder;
  }
  return text;
}

}  // namespace zamtab
