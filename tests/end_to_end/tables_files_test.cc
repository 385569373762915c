// tables_files_test.cc: existence, copy, rename and delete of tables by
// name on the real engine, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "test_server.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

using std::filesystem::exists;

// Every test starts with an open session and the table SOURCE, created from orders_ and closed
// again, so that calls taking a table by name find it free.
class TablesFilesEndToEnd : public LibraryTest {
 protected:
  // The checks are EXPECT because ASSERT returns from its function with a value, which a
  // constructor does not allow. A failed setup is therefore reported but does not stop the test
  // body.
  TablesFilesEndToEnd() {
    EXPECT_EQ(PDXSTART("USER1", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
    DbTable table = closedTable("SOURCE", 1);
    EXPECT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
    EXPECT_EQ(PDXCLOSE(&table), nullptr);
  }
  ~TablesFilesEndToEnd() override { EXPECT_EQ(PDXSTOP(), nullptr); }

  // PDXEXIST puts a blank between "PDX:" and the quoted name, while the failing calls further down
  // answer "PDX:'NAME'" without it. Returning std::string makes EXPECT_EQ compare the characters,
  // not the pointers.
  static std::string notFound(const char *name) {
    return std::string("PDX: '") + name + "': Table was not found";
  }

  OrdersDefinition orders_;
};

TEST_F(TablesFilesEndToEnd, CopyRenameAndDeleteWorkOnTheFiles) {
  SKIP_ON_SERVER("the .db and .px files of a copy, a rename and a delete");
  EXPECT_EQ(PDXEXIST("SOURCE"), nullptr);
  EXPECT_EQ(PDXEXIST("COPY"), notFound("COPY"));

  EXPECT_EQ(PDXCOPY("SOURCE", "COPY"), nullptr);
  EXPECT_EQ(PDXEXIST("COPY"), nullptr);
  EXPECT_EQ(PDXEXIST("SOURCE"), nullptr);
  EXPECT_TRUE(exists("COPY.db"));
  EXPECT_TRUE(exists("COPY.px")) << "the primary index goes along";

  EXPECT_EQ(PDXTABRENAME("COPY", "MOVED"), nullptr);
  // A rename must leave nothing under the old name, so both names are asked for, then both .db
  // files.
  EXPECT_EQ(PDXEXIST("COPY"), notFound("COPY"));
  EXPECT_EQ(PDXEXIST("MOVED"), nullptr);
  EXPECT_FALSE(exists("COPY.db"));
  EXPECT_TRUE(exists("MOVED.db"));

  EXPECT_EQ(PDXTABDELETE("MOVED"), nullptr);
  EXPECT_EQ(PDXEXIST("MOVED"), notFound("MOVED"));
  EXPECT_FALSE(exists("MOVED.db"));
  EXPECT_FALSE(exists("MOVED.px"));
}

TEST_F(TablesFilesEndToEnd, CopiedTableOpensWithoutARebuild) {
  ASSERT_EQ(PDXCOPY("SOURCE", "COPY"), nullptr);
  DbTable table = closedTable("COPY", 2);
  EXPECT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  // A rebuild of the primary index announces itself in a message box; an empty list shows that the
  // copied index was accepted as it is.
  EXPECT_TRUE(boxes_.messages().empty());
}

TEST_F(TablesFilesEndToEnd, FailuresNameTheFirstTable) {
  // The target exists and the source does not: the reply names the source, the first argument.
  EXPECT_STREQ(PDXCOPY("MISSING", "SOURCE"), "PDX:'MISSING': Table was not found");
  EXPECT_EQ(PDXNOERROR(), 120);
  EXPECT_STREQ(PDXTABRENAME("MISSING", "OTHER"), "PDX:'MISSING': Table was not found");
  EXPECT_STREQ(PDXTABDELETE("MISSING"), "PDX:'MISSING': Table was not found");
  ASSERT_EQ(PDXCOPY("SOURCE", "SECOND"), nullptr);
  // Here the name in the way is SECOND, yet the reply still names SOURCE. A taken target name
  // gives "Invalid argument" with code 33, not a message about an existing table.
  EXPECT_STREQ(PDXTABRENAME("SOURCE", "SECOND"), "PDX:'SOURCE': Invalid argument");
  EXPECT_EQ(PDXNOERROR(), 33);
  EXPECT_EQ(PDXEXIST("SOURCE"), nullptr) << "nothing was renamed";
}

TEST_F(TablesFilesEndToEnd, OpenTableCannotBeDeletedOrRenamed) {
  DbTable table = closedTable("SOURCE", 2);
  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  const char *busy = "PDX:'SOURCE': Unable to perform operation on open table";
  EXPECT_STREQ(PDXTABDELETE("SOURCE"), busy);
  EXPECT_STREQ(PDXTABRENAME("SOURCE", "MOVED"), busy);
  EXPECT_EQ(PDXCOPY("SOURCE", "COPY"), nullptr) << "a copy may be taken of an open table";
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  // The same call that was refused above succeeds after the close, so the open table was the only
  // obstacle.
  EXPECT_EQ(PDXTABDELETE("SOURCE"), nullptr);
}

TEST_F(TablesFilesEndToEnd, CompressChangesNothing) {
  EXPECT_EQ(PDXCOMPRESS("SOURCE"), nullptr);
  // A null reply from PDXCOMPRESS does not show that the table exists: a missing name is accepted
  // too, and is not created by the call.
  EXPECT_EQ(PDXCOMPRESS("MISSING"), nullptr);
  EXPECT_EQ(PDXEXIST("SOURCE"), nullptr);
  EXPECT_EQ(PDXEXIST("MISSING"), notFound("MISSING"));
}

}  // namespace
}  // namespace zt::testing
