// scoped_pragmas_test.cc: connection settings held for the while on both
// backends: on a table file each setting takes its new value and gets its
// earlier one back, also when settings are nested; on the server, which
// has no such settings, holding them does nothing and fails nothing, so a
// bulk operation runs there as it does on files.
#include "scoped_pragmas.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backends.h"

namespace storage_test {
namespace {

template <class Backend>
class ScopedPragmasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (Backend::kServer) SKIP_WITHOUT_TEST_SERVER();
    db_ = backend_.open();
  }
  // The setting's value, nothing on a connection without settings.
  std::optional<std::string> cacheSize() {
    if (!db_->takesPragmas()) return std::nullopt;
    return db_->firstText("PRAGMA cache_size");
  }
  // What cacheSize() gives while `value` is held.
  std::optional<std::string> held(int64_t value) {
    if (!db_->takesPragmas()) return std::nullopt;
    return std::to_string(value);
  }

  Backend backend_;
  std::unique_ptr<te::TableDatabase> db_;
};

using Backends = ::testing::Types<FileBackend, ServerBackend>;
TYPED_TEST_SUITE(ScopedPragmasTest, Backends, BackendNames);

TYPED_TEST(ScopedPragmasTest, HoldsEachSettingWhileItLivesAndGivesTheEarlierBack) {
  EXPECT_EQ(this->db_->takesPragmas(), !TypeParam::kServer);
  const std::optional<std::string> before = this->cacheSize();
  {
    te::ScopedPragmas bulk(*this->db_, {te::kBulkCacheSize});
    EXPECT_EQ(this->cacheSize(), this->held(te::kBulkCacheSize.value));
    {
      te::ScopedPragmas inner(*this->db_, {{"cache_size", -100}, {"temp_store", 2}});
      EXPECT_EQ(this->cacheSize(), this->held(-100));
    }
    EXPECT_EQ(this->cacheSize(), this->held(te::kBulkCacheSize.value));
  }
  EXPECT_EQ(this->cacheSize(), before);
  // The connection goes on as before.
  EXPECT_EQ(this->db_->firstText("SELECT 'still here'"), "still here");
}

}  // namespace
}  // namespace storage_test
