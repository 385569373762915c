// password_test.cc: the session password is never written anywhere: not
// to the trace file, not to standard error, not into any file the engine
// makes, while a session creates a table, writes, reads, fails, traces and
// stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "record_image.h"
#include "stderr_capture.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// A password no other text in the files could hold by chance.
constexpr char kPassword[] = "Pw-9fQ2xZ7kLmN3-secret";

class PasswordTest : public LibraryTest {
 protected:
  PasswordTest() { ::setenv("ZAMTABLE_SESSION_PASSWORD", kPassword, 1); }
  ~PasswordTest() override { ::unsetenv("ZAMTABLE_SESSION_PASSWORD"); }

  // Every file under the test's folder, searched byte for byte.
  void expectNoFileHoldsThePassword(const char *when) {
    size_t files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(readFile(entry.path().string()).find(kPassword), std::string::npos)
          << entry.path().filename().string() << " holds the password " << when;
    }
    EXPECT_GT(files, 0u);
  }

  OrdersDefinition orders_;
};

TEST_F(PasswordTest, ThePasswordAppearsInNoTraceErrorOutputOrTableFile) {
  {
    StderrToFile capture(dir_.file("stderr.txt"));
    ASSERT_STREQ(PDXSTART("USER1", 1, 1, "SECRETS", 0, 1, 0, 0, 0), nullptr);
    EXPECT_NE(PDXSTART("USER1", 1, 1, "SECRETS", 0, 1, 0, 0, 0), nullptr);  // one runs already
    DbTable table = closedTable("KEPT", 1);
    ASSERT_STREQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
    Image record(recordLayout(orders_.definition.fieldTypes, orders_.definition.fieldCount));
    record.setNumber(1, 1);
    record.setText(2, "NAME");
    record.setText(3, "CITY");
    ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
    PDXTRACE("a line of the application's own");
    ASSERT_STREQ(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0), nullptr);
    ASSERT_STREQ(PDXWRITE(&table, 0, record.data()), nullptr);
    EXPECT_NE(PDXREAD(&table, PDX_NEXT, record.data(), 0, 0), nullptr);  // past the end
    ASSERT_STREQ(PDXCOPY("KEPT", "COPIED"), nullptr);
    expectNoFileHoldsThePassword("while the table is open");
    ASSERT_STREQ(PDXCLOSE(&table), nullptr);
    ASSERT_STREQ(PDXSTOP(), nullptr);
  }
  EXPECT_NE(traceFile().find("Trace Off"), std::string::npos) << "the session traced";
  expectNoFileHoldsThePassword("after the session");
}

}  // namespace
}  // namespace zt::testing
