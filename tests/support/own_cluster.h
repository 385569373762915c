// own_cluster.h: a throwaway PostgreSQL server of the test's own
// (scripts/pg_cluster), for the tests that need a server set up in a way
// the shared test server is not (with TLS, with roles of their own), and
// its superuser for the setting up.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "library_fixture.h"
#include "run_program.h"

namespace server_test {

// The project's file scripts/`name`, found from this file's place in the
// source tree.
inline std::string projectScript(const std::string &name) {
  std::filesystem::path here = std::filesystem::path(__FILE__).lexically_normal();
  return (here.parent_path().parent_path().parent_path() / "scripts" / name).string();
}

inline std::string pgClusterScript() {
  return projectScript("pg_cluster");
}

// Why a server of the test's own cannot be started here, "" when it can.
inline std::string whyNoOwnServer() {
  if (::access("/usr/lib/postgresql/15/bin/initdb", X_OK) != 0)
    return "PostgreSQL 15 is not installed (postgresql-15)";
  return "";
}

// A folder of the test's own under /tmp that the server's user may enter
// (the cluster lives inside it), removed with what it holds.
class SharedFolder {
 public:
  SharedFolder() {
    std::string pattern = "/tmp/tabengine-own-server-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~SharedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SharedFolder(const SharedFolder &) = delete;
  SharedFolder &operator=(const SharedFolder &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A server started by scripts/pg_cluster in a folder of its own, stopped
// and removed with this object. `tls` names a folder with server.crt and
// server.key for a server that takes TCP logins over TLS only. started()
// is false (and failure() says why) when it did not start.
class OwnServer {
 public:
  explicit OwnServer(const std::optional<std::string> &tls = std::nullopt) {
    std::vector<std::string> start = {pgClusterScript(), "start", cluster()};
    if (tls) start.insert(start.end(), {"--tls", *tls});
    ProgramRun run = runProgram(start);
    if (run.exitCode != 0) {
      failure_ = "pg_cluster start failed: " + run.output;
      return;
    }
    // host:port:database:role:password
    std::string line = zt::testing::readFile(passfile());
    port_ = std::atoi(line.c_str() + line.find(':') + 1);
    for (int field = 0; field < 4 && line.find(':') != std::string::npos; ++field)
      line.erase(0, line.find(':') + 1);
    password_ = line.substr(0, line.find('\n'));
    started_ = port_ > 0 && !password_.empty();
    if (!started_) failure_ = "no port in the password file";
  }
  ~OwnServer() { runProgram({pgClusterScript(), "stop", cluster()}); }
  OwnServer(const OwnServer &) = delete;
  OwnServer &operator=(const OwnServer &) = delete;

  bool started() const { return started_; }
  const std::string &failure() const { return failure_; }
  int port() const { return port_; }
  // The password file of pg_cluster's role `tabengine`, and the server's log.
  std::string passfile() const { return cluster() + "/passfile"; }
  std::string log() const { return cluster() + "/log"; }
  // The password of role `tabengine`, for the tests that look for it where
  // it must not be.
  const std::string &password() const { return password_; }
  // Runs `sql` as the server's superuser (database postgres; psql's
  // \connect moves to another) and gives what psql printed; fails the
  // test, showing that, when a statement fails.
  // Restarts the server, `mode` "fast" (pg_ctl restart -m fast) or
  // "immediate" (as after a crash); fails the test when it does not come
  // back.
  void restart(const std::string &mode) const {
    ProgramRun run = runProgram({pgClusterScript(), "restart", cluster(), mode});
    EXPECT_EQ(run.exitCode, 0) << run.output;
  }
  // What psql prints for `query` (no semicolon) on `database` as the
  // superuser, unaligned and without headings, with no line end after it:
  // the value of a query of one row and one column.
  std::string value(const std::string &database, const std::string &query) const {
    std::string out = admin("\\connect " + database + "\n\\a\n\\t on\n" + query + ";\n");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // A libpq connection string for pg_cluster's role `tabengine` on its
  // database, by TCP with the password file.
  std::string connection() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) +
           " dbname=tabengine user=tabengine connect_timeout=10 passfile=" + passfile();
  }
  std::string admin(const std::string &sql) const {
    ProgramRun run = runProgram({pgClusterScript(), "admin", cluster()}, sql);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
  }

 private:
  std::string cluster() const { return folder_.file("cluster"); }

  SharedFolder folder_;
  bool started_ = false;
  std::string failure_;
  int port_ = 0;
  std::string password_;
};

}  // namespace server_test
