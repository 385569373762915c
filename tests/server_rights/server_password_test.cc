// server_password_test.cc: the server's password is never written
// anywhere. The engine connects with a password in the connection string
// that the server refuses, with a password file holding a wrong one, and
// with the right one from a password file, and uses the lock clients; a
// library session with tracing on runs table calls with TABENGINE_SERVER
// naming the server, with the wrong password in the string, with the right
// one from the password file and with the right one in the string.
// Neither password appears in the trace file, standard error, any file in
// the session's folder, or the server's log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tables/table_samples.h"
#include "least_role.h"
#include "library_fixture.h"
#include "record_image.h"
#include "refused_connection.h"
#include "result_codes.h"
#include "sample_session.h"
#include "server_database.h"
#include "server_lock_schema.h"
#include "server_locks.h"
#include "stderr_capture.h"
#include "zamtable.h"

namespace server_test {
namespace {

using zt::testing::Image;
using zt::testing::readFile;

class ServerPasswordTest : public LeastRoleTest {
 protected:
  // A library session with tracing on that creates table `name`, writes,
  // reads and closes it, and asks for a table that is not there, with
  // TABENGINE_SERVER set to `server`. Every call but the last must succeed
  // when `works`; otherwise they give what they give.
  static void runSession(const std::string &server, const char *name, bool works) {
    SCOPED_TRACE(name);
    ServerSession session(server);
    std::vector<std::string> outcomes = createWriteReadClose(name);
    PDXTRACE("a line of the application's own");
    EXPECT_NE(outcome(PDXEXIST("NOT_THERE")), "");
    outcomes.insert(outcomes.begin(), session.started());
    outcomes.push_back(session.stop());
    if (works) {
      for (const std::string &outcome : outcomes) EXPECT_EQ(outcome, "");
    }
  }

  // Every file under the session's folder, and the server's log.
  void expectNoFileHolds(const std::string &password, const char *which) {
    std::vector<std::string> files = {role().server().log()};
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    for (const std::string &file : files)
      EXPECT_EQ(readFile(file).find(password), std::string::npos)
          << file << " holds the " << which << " password";
  }

  zt::testing::TempDir dir_;
};

TEST_F(ServerPasswordTest, NoPasswordInTheTraceStandardErrorOrAnyFile) {
  {
    zt::testing::StderrToFile capture(dir_.file("stderr.txt"));
    expectRefused(role().connection("/dev/null") + " password=" + role().wrongPassword(),
                  "the password was refused", role().wrongPassword());
    expectRefused(role().connection(role().wrongPassfile()), "the password was refused",
                  role().wrongPassword());
    auto db = te::openServerDatabase(role().connection(role().passfile()));
    db->execute("CREATE SCHEMA IF NOT EXISTS tabengine");
    te::Query(*db, "SELECT set_config('search_path', 'tabengine', false)").run();
    te::enterLockClient(*db, 1, "USER1");
    te::ServerLocks locks(*db, 1, "USER1", {});
    EXPECT_EQ(locks.lockRecord(1, 1), 0);
    EXPECT_EQ(locks.unlockRecord(1, 1), 0);

    runSession(role().connection("/dev/null") + " password=" + role().wrongPassword(), "REFUSED",
               false);
    runSession(role().connection(role().passfile()), "KEPT", true);
    runSession(role().connection("/dev/null") + " password=" + role().password(), "WRITTEN", true);
  }
  EXPECT_NE(zt::testing::traceFile().find("Trace Off"), std::string::npos) << "the session traced";
  expectNoFileHolds(role().wrongPassword(), "wrong");
  expectNoFileHolds(role().password(), "right");
}

}  // namespace
}  // namespace server_test
