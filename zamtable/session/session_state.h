// session_state.h: the one session state of the library, shared by every
// caller: the nine session settings, the trace state and the failure
// state (last result, lock holder, message buffers).
//
// It is static and lives from load to unload. Only PDXSTART and PDXSTOP
// change the settings and the trace state; the failure state changes as
// the engine answers.
#pragma once

#include <cstdint>

namespace zt {

struct SessionState {
  // Trace state.
  int16_t tracing = 0;       // 1 when the last successful PDXSTART got a trace name
  int traceHandle = -1;      // open trace file descriptor; -1 when none is open
  char traceName[80] = {};   // prefix of the trace lines, at most 79 characters
  char traceLine[128] = {};  // where each trace line is composed

  // Session settings, as PDXSTART stored them last.
  int16_t guardLocks = 0;
  int16_t saveAfterWrite = 0;
  int16_t interruptFlag = 0;
  int16_t tableLocking = 1;
  int16_t refreshMode = 0;  // compared as a signed number
  int16_t allFields = 0;
  int16_t singleUser = 0;

  // Failure state.
  int16_t lastResult = 0;              // result code recorded last
  char lockUser[80] = {};              // holder of the lock behind the last 9 or 119
  char messageBuffer[128] = {};        // the last table-level failure message
  char internalErrorBuffer[128] = {};  // "Internal error no: " and a code 200..250
};

// The session state of the process.
SessionState &session();

}  // namespace zt
