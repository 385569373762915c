// server_faults.h: faults of the server's statements for tests, the
// server's counterpart of the fault VFS (fault_vfs.h).
//
// The test program is linked with the linker's --wrap for the libpq calls
// that send a statement (PQexec, PQexecParams, PQexecPrepared, PQprepare,
// PQsendQueryParams, PQsendQueryPrepared), so every statement the engine
// sends in the test process goes through here. While a fault is armed the
// statements are counted and the n-th one meets its fault, either once or
// from then on (persistent):
//   statement   the server runs a statement that fails instead (an error
//               of the server's, which spoils the transaction it is in)
//   connection  the connection is cut just before the statement goes, as
//               a network that fails would cut it (the server then ends
//               the session and rolls back what it had begun)
// Everything else goes to libpq unchanged.
//
// Test code only; the engine is single-threaded.
#pragma once

#include <cstdint>

namespace server_faults {

enum class Kind : uint8_t { Statement, Connection };

// The name of a kind for test output.
const char *kindName(Kind kind);

// Arms a fault: from now on the n-th statement (n from 1) meets `kind`, and
// with `persistent` every later one too. Resets the count.
void arm(Kind kind, uint64_t n, bool persistent);
// Lets every statement through again.
void disarm();
// True when the armed fault has met at least one statement since the last
// arm.
bool fired();

}  // namespace server_faults
