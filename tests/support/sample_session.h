// sample_session.h: a library session whose tables live on a server, and
// the table calls of a short one, for the tests that run them with the
// role the README recommends.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "record_image.h"
#include "zamtable.h"

namespace server_test {

// What one library call gave: "" for success, else its error text.
inline std::string outcome(const char *error) {
  return error ? error : "";
}

// A library session of client USER1 with tracing on (trace name SERVER,
// in the current folder), started with TABENGINE_SERVER set to `server`;
// stopped (if stop() did not) and TABENGINE_SERVER unset when it goes.
class ServerSession {
 public:
  explicit ServerSession(const std::string &server) {
    zt::testing::resetSessionState();
    ::setenv("TABENGINE_SERVER", server.c_str(), 1);
    started_ = outcome(PDXSTART("USER1", 1, 1, "SERVER", 0, 1, 0, 0, 0));
  }
  ~ServerSession() {
    if (!stopped_) PDXSTOP();
    ::unsetenv("TABENGINE_SERVER");
    zt::testing::resetSessionState();
  }
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;

  // PDXSTART's outcome.
  const std::string &started() const { return started_; }
  // Ends the session: PDXSTOP's outcome.
  std::string stop() {
    stopped_ = true;
    return outcome(PDXSTOP());
  }

 private:
  std::string started_;
  bool stopped_ = false;
};

// In a started session: creates table `name` (the orders sample, with its
// secondary indexes), adds a record, reads it back with a record lock and
// closes the table. Gives each call's outcome in that order, every call
// made whatever the ones before gave.
inline std::vector<std::string> createWriteReadClose(const char *name) {
  zt::testing::OrdersDefinition orders;
  DbTable table = zt::testing::closedTable(name, 1);
  std::vector<std::string> outcomes;
  outcomes.push_back(outcome(PDXOPEN(&table, &orders.definition, 0)));
  zt::testing::Image record(
      zt::recordLayout(orders.definition.fieldTypes, orders.definition.fieldCount));
  record.setNumber(1, 1);
  record.setText(2, "NAME");
  record.setText(3, "CITY");
  outcomes.push_back(outcome(PDXWRITE(&table, PDX_NEW_RECORD, record.data())));
  outcomes.push_back(outcome(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0)));
  outcomes.push_back(outcome(PDXCLOSE(&table)));
  return outcomes;
}

}  // namespace server_test
