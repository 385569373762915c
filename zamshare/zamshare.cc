// zamshare.cc: the shared allocator, the assertion report and the way
// their messages reach the user.
//
// Blocks come from the C heap; a registry of live blocks lets ZAMFREE
// refuse a pointer that is no live block instead of corrupting the heap.
#include "zamshare.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

int16_t showOnStandardError(const char *text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return 1;  // OK
}

std::atomic<ZamMessageHook> messageHook{showOnStandardError};

int16_t showMessage(const char *text) {
  return messageHook.load()(text);
}

// The live blocks, so that any module can free them and a stray pointer
// is recognised.
std::mutex blocksMutex;
std::unordered_set<void *> &liveBlocks() {
  static auto *blocks = new std::unordered_set<void *>();  // outlives every caller
  return *blocks;
}

void *allocateBlock(int32_t byteCount) {
  if (byteCount < 0) return nullptr;  // a 16-bit size past 32767: just under 4 GiB, refused
  void *block = std::malloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(blocksMutex);
  liveBlocks().insert(block);
  return block;
}

// Releases a live block; false when `block` is none.
bool releaseBlock(void *block) {
  {
    std::lock_guard<std::mutex> lock(blocksMutex);
    if (liveBlocks().erase(block) == 0) return false;
  }
  std::free(block);
  return true;
}

}  // namespace

extern "C" {

void *ZAMALLOC(int16_t size) {
  const int32_t byteCount = size;  // widened with its sign
  void *block = allocateBlock(byteCount);
  if (!block) {
    char message[80];
    std::snprintf(message, sizeof message, "Memory Allocation Error (Size %d)", size);
    showMessage(message);
  }
  return block;
}

int16_t ZAMFREE(void *block) {
  if (!block) return 0;
  if (releaseBlock(block)) return 0;
  showMessage("Free Memory Error");
  return 1;
}

int16_t(ASSERT)(const char *file, int16_t line, const char *text) {
  char message[128];
  std::snprintf(message, sizeof message, "Assertion failure Line %d in %s. %s", line,
                file ? file : "", text ? text : "");
  return showMessage(message);
}

int16_t WEP(int16_t) {
  return 1;
}

ZamMessageHook ZAMSETMESSAGEHOOK(ZamMessageHook hook) {
  return messageHook.exchange(hook ? hook : showOnStandardError);
}

}  // extern "C"
