// engine_settings.cc: reading the engine's settings from the environment.
#include "engine_settings.h"

#include <cstdlib>
#include <cstring>

namespace te {

namespace {
// The longest wait the settings accept: ten minutes.
constexpr long kMaxLockWaitMs = 600000;

// The milliseconds environment variable `name` gives, when it is a whole
// number from 0 to kMaxLockWaitMs; else `fallback`.
std::chrono::milliseconds millisecondsFrom(const char *name, std::chrono::milliseconds fallback) {
  const char *text = std::getenv(name);
  if (!text) return fallback;
  char *end = nullptr;
  long ms = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || ms < 0 || ms > kMaxLockWaitMs) return fallback;
  return std::chrono::milliseconds(ms);
}
}  // namespace

EngineSettings EngineSettings::fromEnvironment() {
  EngineSettings settings;
  settings.lockWait = millisecondsFrom("TABENGINE_LOCK_WAIT_MS", settings.lockWait);
  settings.recordLineWait =
      millisecondsFrom("TABENGINE_RECORD_LINE_WAIT_MS", settings.recordLineWait);
  if (const char *journal = std::getenv("TABENGINE_JOURNAL"))
    settings.rollbackJournal = std::strcmp(journal, "rollback") == 0;
  if (const char *server = std::getenv("TABENGINE_SERVER")) settings.server = server;
  return settings;
}

}  // namespace te
