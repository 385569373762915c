// session.cc: PDXSTART, PDXSTOP and PDXTRACE: the engine session, the
// session settings and the trace log's switch.
#include <cstdio>

#include "engine_binding.h"
#include "error_text.h"
#include "export_lock.h"
#include "session_password.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

// Refused before the engine is started, so that nothing is left started
// that the interface could not stop.
constexpr const char *kPasswordTooLong =
    "The session password setting ZAMTABLE_SESSION_PASSWORD is longer than 255 characters";

// Enabling and disabling the processor's maskable interrupts is a
// privileged operation that a library cannot perform on this platform:
// `interruptFlag` is accepted and stored, and these steps do nothing.
void enableInterrupts() {}
void disableInterrupts() {}

struct Settings {
  int16_t guardLocks, saveAfterWrite, tableLocking, refreshMode, allFields, singleUser;
};

void storeSettings(const Settings &settings) {
  SessionState &state = session();
  state.guardLocks = settings.guardLocks;
  state.saveAfterWrite = settings.saveAfterWrite;
  state.tableLocking = settings.tableLocking;
  state.refreshMode = settings.refreshMode;
  state.allFields = settings.allFields;
  state.singleUser = settings.singleUser;
}

void copyTraceName(const char *traceName) {
  std::snprintf(session().traceName, sizeof session().traceName, "%s", traceName);
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXSTART(const char *clientName, int16_t guardLocks, int16_t saveAfterWrite,
                     const char *traceName, int16_t interruptFlag, int16_t tableLocking,
                     int16_t refreshMode, int16_t allFields, int16_t singleUser) {
  using namespace zt;
  ExportLock lock;
  SessionState &state = session();
  if (!sessionPasswordFits()) return kPasswordTooLong;
  const int16_t shareMode = singleUser ? TE_SHARE_SINGLE : TE_SHARE_SHARED;
  if (storeResult(engine().sessionStart(clientName ? clientName : "", shareMode)))
    return lookupErrorText(state.lastResult);
  state.interruptFlag = interruptFlag;
  if (interruptFlag) enableInterrupts();
  if (storeResult(engine().passwordAdd(sessionPassword())))
    return lookupErrorText(state.lastResult);
  storeSettings({guardLocks, saveAfterWrite, tableLocking, refreshMode, allFields, singleUser});
  if (!traceName) {
    state.tracing = 0;
    return nullptr;
  }
  state.tracing = 1;
  copyTraceName(traceName);
  openTraceFile();
  if (state.traceHandle == -1) return nullptr;
  writeTrace("%s: Trace On\n", state.traceName);
  return nullptr;
}

const char *PDXSTOP(void) {
  using namespace zt;
  ExportLock lock;
  SessionState &state = session();
  if (storeResult(engine().passwordRemove(sessionPassword())))
    return lookupErrorText(state.lastResult);
  if (storeResult(engine().sessionEnd())) return lookupErrorText(state.lastResult);
  if (traceActive()) {
    writeTrace("%s: Trace Off\n", state.traceName);
    closeTraceFile();
  }
  if (state.interruptFlag) disableInterrupts();
  return nullptr;
}

void PDXTRACE(const char *text) {
  using namespace zt;
  ExportLock lock;
  if (!text) return;
  writeTrace("%s: %s\n", session().traceName, text);
}

int16_t WEP(int16_t) {
  return 1;
}

}  // extern "C"
