// live_blocks.cc: the counting ZAMALLOC and ZAMFREE of the faults test
// program (see live_blocks.h).
//
// Every call in this program (the library's and the tests') binds to these
// two; each hands its call on to ZAMSHARE's export of the same name, found
// as the next definition after this program's own.
#include "live_blocks.h"

#include <dlfcn.h>

#include <cstdlib>

#include "zamshare.h"

namespace zt::testing {
namespace {

long liveBlocks = 0;

// ZAMSHARE's own export `name`; the program cannot work without it.
template <typename Function>
Function *zamshareExport(const char *name) {
  void *symbol = ::dlsym(RTLD_NEXT, name);
  if (!symbol) std::abort();
  return reinterpret_cast<Function *>(symbol);
}

}  // namespace

long liveBlockCount() {
  return liveBlocks;
}

}  // namespace zt::testing

extern "C" {

void *ZAMALLOC(int16_t size) {
  static auto *const allocate = zt::testing::zamshareExport<void *(int16_t)>("ZAMALLOC");
  void *block = allocate(size);
  if (block) ++zt::testing::liveBlocks;
  return block;
}

int16_t ZAMFREE(void *block) {
  static auto *const release = zt::testing::zamshareExport<int16_t(void *)>("ZAMFREE");
  const int16_t result = release(block);
  if (block && result == 0) --zt::testing::liveBlocks;
  return result;
}

}  // extern "C"
