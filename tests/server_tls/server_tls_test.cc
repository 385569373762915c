// server_tls_test.cc: the engine's connections to a server that takes
// logins over TLS only, with certificates the test makes. With
// sslmode=verify-full and the CA that signed the server's certificate,
// the table database and the lock clients connect, the server sees every
// one of their sessions encrypted, and a library session keeps its tables
// there (none is made through an untrusted connection); with a CA that
// did not sign it, a host name it does not name, no CA at all, or no TLS
// (from the client or from a server without it), the connection is
// refused with a message that says what to check and holds neither the
// connection string nor the password: never a connection in plain text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "library_fixture.h"
#include "own_cluster.h"
#include "refused_connection.h"
#include "sample_session.h"
#include "server_database.h"
#include "test_certificates.h"
#include "two_lock_clients.h"

namespace server_test {
namespace {

using te::Query;

// The name the server's certificate is made for; clients connect by it to
// the loopback address (hostaddr), so no name service is asked.
constexpr char kServerName[] = "tables.tabengine.test";

// Certificates of the test's own, and why there are none ("" when made).
struct Certificates {
  SharedFolder folder;
  TestCertificates files;
  std::string missing;
};

std::unique_ptr<Certificates> makeTestCertificates() {
  auto made = std::make_unique<Certificates>();
  made->missing = whyNoOwnServer();
  if (made->missing.empty() && !programFound("openssl")) made->missing = "openssl is not installed";
  if (made->missing.empty()) {
    std::string failure = makeCertificates(made->folder.path(), kServerName, made->files);
    if (!failure.empty()) made->missing = "openssl made no certificates: " + failure;
  }
  return made;
}

// A libpq connection string to `server` as role tabengine, by host name
// `host`, with `tls` (the sslmode and its files).
std::string connectionTo(const OwnServer &server, const std::string &host, const std::string &tls) {
  return "host=" + host + " hostaddr=127.0.0.1 port=" + std::to_string(server.port()) +
         " dbname=tabengine user=tabengine passfile=" + server.passfile() + " connect_timeout=10 " +
         tls;
}

std::string verifyFull(const std::string &ca) {
  return "sslmode=verify-full sslrootcert=" + ca;
}

// Tests against a server of their own that takes TCP logins over TLS only.
class ServerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = makeTestCertificates();
    if (certificates_->missing.empty()) server_.emplace(certificates_->files.folder);
  }
  static void TearDownTestSuite() {
    server_.reset();
    certificates_.reset();
  }
  void SetUp() override {
    if (!certificates_->missing.empty()) GTEST_SKIP() << certificates_->missing;
    ASSERT_TRUE(server_->started()) << server_->failure();
  }
  static const TestCertificates &files() { return certificates_->files; }
  std::string trusted() const {
    return connectionTo(*server_, kServerName, verifyFull(files().ca));
  }

  static std::unique_ptr<Certificates> certificates_;
  static std::optional<OwnServer> server_;
};
std::unique_ptr<Certificates> ServerTlsTest::certificates_;
std::optional<OwnServer> ServerTlsTest::server_;

TEST_F(ServerTlsTest, VerifyFullConnectsTheTableDatabaseAndTheLockClientsEncrypted) {
  auto first = te::openServerDatabase(trusted());
  auto second = te::openServerDatabase(trusted());
  Query ssl(*first, "SELECT ssl, version FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  ASSERT_TRUE(ssl.next());
  EXPECT_EQ(ssl.integer(0), 1);
  EXPECT_EQ(ssl.text(1).rfind("TLS", 0), 0u) << ssl.text(1);

  // The locks work over it as anywhere: a record lock is refused to the
  // second client, naming the first.
  expectARecordLockRefusedNamingItsHolder(*first, *second, 7);

  // The server sees both sessions encrypted, and no other of the role.
  Query sessions(*second,
                 "SELECT count(*) FILTER (WHERE s.ssl), count(*) FILTER (WHERE NOT s.ssl) "
                 "FROM pg_stat_activity a JOIN pg_stat_ssl s ON s.pid = a.pid "
                 "WHERE a.usename = current_user");
  ASSERT_TRUE(sessions.next());
  EXPECT_EQ(sessions.integer(0), 2);
  EXPECT_EQ(sessions.integer(1), 0);
}

TEST_F(ServerTlsTest, ALibrarySessionKeepsItsTablesThereOnlyOverVerifiedTls) {
  zt::testing::TempDir dir;
  {
    ServerSession session(trusted());
    ASSERT_EQ(session.started(), "");
    for (const std::string &outcome : createWriteReadClose("CUST")) EXPECT_EQ(outcome, "");
    EXPECT_EQ(session.stop(), "");
  }
  {
    // A CA that did not sign the server's certificate: the table is not
    // made, and the session goes on giving results.
    ServerSession session(connectionTo(*server_, kServerName, verifyFull(files().otherCa)));
    std::vector<std::string> outcomes = createWriteReadClose("UNTRUSTED");
    EXPECT_NE(outcomes.front().find("Could not login on network"), std::string::npos)
        << outcomes.front();
    EXPECT_NE(outcome(PDXEXIST("CUST")), "");
  }
  EXPECT_EQ(server_->value("tabengine", "SELECT string_agg(name, ' ') FROM tabengine.te_tables"),
            "CUST");
}

TEST_F(ServerTlsTest, ConnectionsThatCannotBeTrustedAreRefusedSayingWhy) {
  struct Case {
    const char *what;
    std::string server;
    const char *says;
  };
  const Case cases[] = {
      {"a CA that did not sign the server's certificate",
       connectionTo(*server_, kServerName, verifyFull(files().otherCa)),
       "not signed by a CA of sslrootcert"},
      {"a host name the certificate does not name",
       connectionTo(*server_, "other.tabengine.test", verifyFull(files().ca)),
       "not one that the server's certificate names"},
      {"no CA to check the certificate with",
       connectionTo(*server_, kServerName, verifyFull(files().folder + "/none.crt")),
       "root certificate file"},
      {"a client that does not encrypt", connectionTo(*server_, kServerName, "sslmode=disable"),
       "encrypted logins only"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused(c.server, c.says, server_->password());
  }
}

// A client asking for verify-full of a server that offers no TLS.
TEST(ServerWithoutTlsTest, VerifyFullIsRefusedRatherThanSentInPlainText) {
  std::unique_ptr<Certificates> certificates = makeTestCertificates();
  if (!certificates->missing.empty()) GTEST_SKIP() << certificates->missing;
  OwnServer plain;
  ASSERT_TRUE(plain.started()) << plain.failure();
  expectRefused(connectionTo(plain, "127.0.0.1", verifyFull(certificates->files.ca)),
                "offers no encryption", plain.password());
}

}  // namespace
}  // namespace server_test
