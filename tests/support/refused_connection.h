// refused_connection.h: the check that a connection to a server is refused
// the way the engine promises: result 98 ("Could not login on network")
// when the server is not reached or refuses the login, 126 when the
// connection string cannot be read, a message that says what to check,
// and neither the connection string nor a password in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "result_codes.h"
#include "server_database.h"
#include "table_database.h"

namespace server_test {

// Tries to connect with connection string `server`, which must be
// refused: expects result `result` (98 unless given) and a message that
// holds `says` and holds neither `server` nor `secret` (a password that
// must not leak).
inline void expectRefused(const std::string &server, const std::string &says,
                          const std::string &secret, int16_t result = te::kNetworkLogin) {
  try {
    te::openServerDatabase(server);
    ADD_FAILURE() << "connected";
  } catch (const te::SqlError &error) {
    const std::string message = error.what();
    EXPECT_EQ(error.result(), result) << message;
    EXPECT_NE(message.find(says), std::string::npos) << message;
    EXPECT_EQ(message.find(server), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

}  // namespace server_test
