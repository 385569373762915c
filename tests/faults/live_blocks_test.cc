// live_blocks_test.cc: the counting ZAMALLOC and ZAMFREE of the faults test
// program (see live_blocks.h), and the check that they count right.
//
// Every call in this program (the library's and the tests') binds to these
// two; each hands its call on to ZAMSHARE's export of the same name, found
// as the next definition after this program's own.
#include "live_blocks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../tables/tables_fixture.h"
#include "library_fixture.h"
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

namespace zt::testing {
namespace {

TEST(LiveBlocksTest, CountsBlocksGivenAndNotYetReleased) {
  MessageCapture boxes;
  const long before = liveBlockCount();
  void *first = ZAMALLOC(8);
  void *second = ZAMALLOC(0);
  EXPECT_EQ(liveBlockCount(), before + 2);
  EXPECT_EQ(ZAMFREE(first), 0);
  EXPECT_EQ(liveBlockCount(), before + 1);
  // A refused release, a null release and a refused allocation count nothing.
  EXPECT_EQ(ZAMFREE(first), 1);
  EXPECT_EQ(ZAMFREE(nullptr), 0);
  EXPECT_EQ(ZAMALLOC(-1), nullptr);
  EXPECT_EQ(liveBlockCount(), before + 1);
  EXPECT_EQ(ZAMFREE(second), 0);
  EXPECT_EQ(liveBlockCount(), before);
  EXPECT_EQ(boxes.messages(),
            (std::vector<std::string>{"Free Memory Error", "Memory Allocation Error (Size -1)"}));
}

// The library's blocks are counted too: the DatabasePointer of an open
// table is alive until PDXCLOSE.
class LibraryBlocksTest : public TablesTest {};

TEST_F(LibraryBlocksTest, CountsTheLibrarysBlocks) {
  const long before = liveBlockCount();
  openOrders();
  EXPECT_EQ(liveBlockCount(), before + 1);
  EXPECT_EQ(PDXCLOSE(&table_), nullptr);
  EXPECT_EQ(liveBlockCount(), before);
}

}  // namespace
}  // namespace zt::testing
