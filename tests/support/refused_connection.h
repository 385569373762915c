// refused_connection.h: the check that a connection to a server is refused
// the way the engine promises: result 126, a message that says what to
// check, and neither the connection string nor a password in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "result_codes.h"
#include "server_database.h"
#include "table_database.h"

namespace server_test {

// Tries to connect with connection string `server`, which must be
// refused: expects result 126 and a message that holds `says` and holds
// neither `server` nor `secret` (a password that must not leak).
inline void expectRefused(const std::string &server, const std::string &says,
                          const std::string &secret) {
  try {
    te::openServerDatabase(server);
    ADD_FAILURE() << "connected";
  } catch (const te::SqlError &error) {
    const std::string message = error.what();
    EXPECT_EQ(error.result(), te::kSystemError) << message;
    EXPECT_NE(message.find(says), std::string::npos) << message;
    EXPECT_EQ(message.find(server), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

}  // namespace server_test
