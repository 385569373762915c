// engine_settings.cc: reading the engine's settings from the environment.
#include "engine_settings.h"

#include <cstdlib>
#include <cstring>

namespace te {

namespace {
// The longest lock wait the setting accepts: ten minutes.
constexpr long kMaxLockWaitMs = 600000;
}  // namespace

EngineSettings EngineSettings::fromEnvironment() {
  EngineSettings settings;
  if (const char *wait = std::getenv("TABENGINE_LOCK_WAIT_MS")) {
    char *end = nullptr;
    long ms = std::strtol(wait, &end, 10);
    if (end != wait && *end == '\0' && ms >= 0 && ms <= kMaxLockWaitMs)
      settings.lockWait = std::chrono::milliseconds(ms);
  }
  if (const char *journal = std::getenv("TABENGINE_JOURNAL"))
    settings.rollbackJournal = std::strcmp(journal, "rollback") == 0;
  if (const char *server = std::getenv("TABENGINE_SERVER")) settings.server = server;
  return settings;
}

}  // namespace te
