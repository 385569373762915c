// zamshare_test.cc: the shared allocator, the assertion report and the
// message hook.
#include "zamshare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library_fixture.h"

namespace zt::testing {
namespace {

// GoogleTest builds a new fixture for each test, so a message count or the last message in one
// test owes nothing to another. The hook test below uses plain TEST because it installs hooks
// itself.
class ZamShareTest : public ::testing::Test {
 protected:
  MessageCapture boxes_;
};

TEST_F(ZamShareTest, AllocatedBlockIsUsableAndFreedOnce) {
  auto *block = static_cast<char *>(ZAMALLOC(100));
  ASSERT_NE(block, nullptr);
  std::memset(block, 'x', 100);
  EXPECT_EQ(ZAMFREE(block), 0);
  EXPECT_TRUE(boxes_.messages().empty());
}

// A zero size must still give a non-null block that frees with 0, just as 32767, the top of
// int16_t, does.
TEST_F(ZamShareTest, LargestSizeAndZeroSizeAreBlocks) {
  for (int16_t size : {int16_t{0}, int16_t{1}, int16_t{32767}}) {
    void *block = ZAMALLOC(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(ZAMFREE(block), 0);
  }
  EXPECT_TRUE(boxes_.messages().empty());
}

// The size parameter is a signed 16-bit integer, so a larger request wraps before the allocator
// sees it: 40000 - 65536 = -25536, the number the message shows.
TEST_F(ZamShareTest, SizesPast32767ArriveNegativeAndFail) {
  struct Case {
    uint16_t requested;
    const char *message;
  } cases[] = {
      {32768, "Memory Allocation Error (Size -32768)"},
      {40000, "Memory Allocation Error (Size -25536)"},
      {65535, "Memory Allocation Error (Size -1)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZAMALLOC(static_cast<int16_t>(c.requested)), nullptr) << c.requested;
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(boxes_.messages().empty());
    EXPECT_EQ(boxes_.messages().back(), c.message);
  }
}

TEST_F(ZamShareTest, FreeOfNullIsAHarmlessNoOp) {
  EXPECT_EQ(ZAMFREE(nullptr), 0);
  EXPECT_TRUE(boxes_.messages().empty());
}

TEST_F(ZamShareTest, FreeOfNoLiveBlockIsRefusedWithoutHarm) {
  void *block = ZAMALLOC(8);
  ASSERT_EQ(ZAMFREE(block), 0);
  int onTheStack = 0;
  void *const strays[] = {block /* freed already */, &onTheStack, reinterpret_cast<void *>(0x1234)};
  for (void *stray : strays) {
    EXPECT_NE(ZAMFREE(stray), 0);
    ASSERT_FALSE(boxes_.messages().empty());
    EXPECT_EQ(boxes_.messages().back(), "Free Memory Error");
  }
  // One message per stray pointer; the valid free at the start added none.
  EXPECT_EQ(boxes_.messages().size(), 3u);
}

TEST_F(ZamShareTest, AssertShowsItsTextAndGoesOn) {
  struct Case {
    const char *file;
    int16_t line;
    const char *text;
    const char *message;
  } cases[] = {
      {"main.c", 42, "x > 0", "Assertion failure Line 42 in main.c. x > 0"},
      {"", 0, "", "Assertion failure Line 0 in . "},
      {nullptr, -1, nullptr, "Assertion failure Line -1 in . "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ASSERT(c.file, c.line, c.text), 1);
    EXPECT_EQ(boxes_.messages().back(), c.message);
  }
}

TEST_F(ZamShareTest, AssertCutsALongMessageTo127Characters) {
  const std::string longText(500, 'y');
  ASSERT("file.c", 1, longText.c_str());
  const std::string &shown = boxes_.messages().back();
  EXPECT_EQ(shown.size(), 127u);
  // rfind with position 0 matches only at the start, so this proves the cut takes the tail and
  // keeps the file and line.
  EXPECT_EQ(shown.rfind("Assertion failure Line 1 in file.c. yyy", 0), 0u);
}

// Returns 7 because the default hook answers 1, so the result of ASSERT tells which hook ran.
int16_t answerSeven(const char *) {
  return 7;
}

TEST(ZamShareHook, HookAnswersTheBoxAndNullRestoresTheDefault) {
  const ZamMessageHook defaultHook = ZAMSETMESSAGEHOOK(answerSeven);
  EXPECT_NE(defaultHook, nullptr);
  EXPECT_EQ(ASSERT("f", 1, "t"), 7);
  EXPECT_EQ(ZAMSETMESSAGEHOOK(nullptr), answerSeven);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ASSERT("f", 2, "t"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Assertion failure Line 2 in f. t\n");
  // Each call returns the hook it replaces. Getting defaultHook here shows that the earlier null
  // installed the default itself and did not leave the hook empty.
  EXPECT_EQ(ZAMSETMESSAGEHOOK(nullptr), defaultHook);
}

TEST(ZamShareExit, WepDoesNothing) {
  EXPECT_EQ(WEP(0), 1);
}

}  // namespace
}  // namespace zt::testing
