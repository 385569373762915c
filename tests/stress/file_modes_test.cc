// file_modes_test.cc: the files of a table get the permissions a text
// editor would give them, 0666 less the umask: the data, its write-ahead
// log and shared memory while open, the primary index stamp, the liveness
// file, a copy's files and the trace file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "record_image.h"
#include "test_server.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

struct ModeCase {
  mode_t umask;
  mode_t expected;
};

// The permission bits of `path`, or a value no file has when it is
// missing.
mode_t permissionsOf(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

class FileModesTest : public LibraryTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void SetUp() override { saved_ = ::umask(GetParam().umask); }
  void TearDown() override { ::umask(saved_); }

  void expectModes(std::initializer_list<const char *> files) {
    for (const char *file : files)
      EXPECT_EQ(permissionsOf(file), GetParam().expected)
          << file << " under umask 0" << std::oct << GetParam().umask;
  }

  mode_t saved_ = 0;
  OrdersDefinition orders_;
};

TEST_P(FileModesTest, TableFilesGetTheUsualModesOfTheUmask) {
  SKIP_ON_SERVER("the permissions of the table's files");
  ASSERT_STREQ(PDXSTART("USER1", 1, 1, "MODES", 0, 1, 0, 0, 0), nullptr);
  DbTable table = closedTable("MODES", 1);
  ASSERT_STREQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  Image record(recordLayout(orders_.definition.fieldTypes, orders_.definition.fieldCount));
  record.setNumber(1, 1);
  ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
  expectModes({"MODES.db", "MODES.db-wal", "MODES.db-shm", "MODES.px", "MODES.lck"});
  ASSERT_STREQ(PDXCOPY("MODES", "COPY"), nullptr);
  expectModes({"COPY.db", "COPY.px"});
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);
  ASSERT_STREQ(PDXSTOP(), nullptr);
  expectModes({"MODES.db", "MODES.px", "MODES.lck", "servolan.trc"});
}

INSTANTIATE_TEST_SUITE_P(Umasks, FileModesTest,
                         ::testing::Values(ModeCase{022, 0644}, ModeCase{002, 0664}));

}  // namespace
}  // namespace zt::testing
