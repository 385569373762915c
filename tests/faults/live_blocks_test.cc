// live_blocks_test.cc: the check that the counting ZAMALLOC and ZAMFREE of
// live_blocks.h count right.
#include "live_blocks.h"

#include <gtest/gtest.h>

#include "../tables/tables_fixture.h"
#include "library_fixture.h"
#include "zamshare.h"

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
