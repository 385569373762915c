// least_role.h: the role the README recommends for the engine, on a server
// of the test's own: LOGIN with a password (stored as scram-sha-256, given
// to libpq in a password file of mode 0600), CONNECT and CREATE on its
// database and nothing else, made by scripts/server_role.sql. Beside it
// a role that owns a schema with a table in the same database, which the
// engine's role must not reach.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "own_cluster.h"

namespace server_test {

inline constexpr char kRole[] = "tables_app";
inline constexpr char kDatabase[] = "tables_db";

// 32 hex digits from the system's random source.
inline std::string randomPassword() {
  std::random_device random;
  std::string password;
  while (password.size() < 32) password += "0123456789abcdef"[random() % 16];
  return password;
}

// Writes a password file of mode 0600 with one line for `password`.
inline void writePassfile(const std::string &path, int port, const std::string &password) {
  std::string line =
      "*:" + std::to_string(port) + ":" + kDatabase + ":" + kRole + ":" + password + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
}

// The server, the role and its password files: the right one and one with
// a wrong password. ready() is false, and why() says why, when a server
// cannot be started here.
class LeastRoleServer {
 public:
  LeastRoleServer() : missing_(whyNoOwnServer()) {
    if (!missing_.empty()) return;
    server_.emplace();
    if (!server_->started()) return;
    // The script the README recommends, with the test's names, then the
    // role's password (the README has \password ask for it instead).
    server_->admin(std::string("\\set role ") + kRole + "\n\\set database " + kDatabase + "\n\\i " +
                   projectScript("server_role.sql") + "\n");
    server_->admin(
        "SET password_encryption = 'scram-sha-256';\n"
        "ALTER ROLE tables_app PASSWORD '" +
        password_ + "';\n");
    // Another role's data in the same database.
    server_->admin(
        "\\connect tables_db\n"
        "CREATE ROLE ledger_owner NOLOGIN;\n"
        "CREATE SCHEMA ledger AUTHORIZATION ledger_owner;\n"
        "CREATE TABLE ledger.entries (id integer PRIMARY KEY);\n"
        "INSERT INTO ledger.entries VALUES (1);\n"
        "ALTER TABLE ledger.entries OWNER TO ledger_owner;\n");
    writePassfile(passfile(), server_->port(), password_);
    writePassfile(wrongPassfile(), server_->port(), wrongPassword_);
  }

  // True when no server can be started here (PostgreSQL is missing): the
  // tests skip, saying why(); otherwise ready() is false only when the
  // server failed to start, and why() shows its words.
  bool skipped() const { return !missing_.empty(); }
  const std::string &why() const { return server_ ? server_->failure() : missing_; }
  bool ready() const { return server_ && server_->started(); }

  const OwnServer &server() const { return *server_; }
  const std::string &password() const { return password_; }
  const std::string &wrongPassword() const { return wrongPassword_; }
  std::string passfile() const { return files_.file("passfile"); }
  std::string wrongPassfile() const { return files_.file("wrong-passfile"); }

  // A libpq connection string for the role, its password from `passfile`.
  std::string connection(const std::string &passfile) const {
    return "host=127.0.0.1 port=" + std::to_string(server_->port()) + " dbname=" + kDatabase +
           " user=" + kRole + " passfile=" + passfile + " connect_timeout=10";
  }

 private:
  std::string missing_;
  std::optional<OwnServer> server_;
  SharedFolder files_;
  std::string password_ = randomPassword();
  std::string wrongPassword_ = randomPassword();
};

// A test against the role's server, started once for the test program.
class LeastRoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { role_ = std::make_unique<LeastRoleServer>(); }
  static void TearDownTestSuite() { role_.reset(); }
  void SetUp() override {
    if (role_->skipped()) GTEST_SKIP() << role_->why();
    ASSERT_TRUE(role_->ready()) << role_->why();
  }
  static LeastRoleServer &role() { return *role_; }

  static inline std::unique_ptr<LeastRoleServer> role_;
};

}  // namespace server_test
