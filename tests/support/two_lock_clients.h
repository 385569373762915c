// two_lock_clients.h: the shortest proof that the engine's server locks
// work on two connections of a server set up some special way (a role of
// least rights, TLS): a record lock of the first is refused to the second,
// naming the first, and is the second's once the first lets it go.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "result_codes.h"
#include "server_lock_schema.h"
#include "server_locks.h"

namespace server_test {

// Enters `first` and `second` as lock clients FIRST and SECOND of table 1
// and checks the exchange above on `record`.
inline void expectARecordLockRefusedNamingItsHolder(te::TableDatabase &first,
                                                    te::TableDatabase &second, int64_t record) {
  te::enterLockClient(first, 1, "FIRST");
  te::enterLockClient(second, 2, "SECOND");
  te::ServerLocks firstLocks(first, 1, "FIRST", {});
  te::ServerLocks secondLocks(second, 1, "SECOND", {});
  EXPECT_EQ(firstLocks.lockRecord(1, record), 0);
  EXPECT_EQ(secondLocks.lockRecord(2, record), te::kRecordLocked);
  EXPECT_EQ(secondLocks.holder(), "FIRST");
  EXPECT_EQ(firstLocks.unlockRecord(1, record), 0);
  EXPECT_EQ(secondLocks.lockRecord(2, record), 0);
}

}  // namespace server_test
