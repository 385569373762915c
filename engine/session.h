// session.h: the engine session of this process: its client name, token,
// share mode, settings, passwords, the holder of the lock behind its last
// refusal, and every open handle.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine_settings.h"
#include "handles.h"
#include "table_handle.h"
#include "table_store.h"

namespace te {

struct Session {
  bool started = false;
  std::string client;
  // The session's random token (below 2^56): its liveness byte in every NAME.lck
  // and its key in every lock registry.
  int64_t token = 0;
  bool exclusive = false;  // share mode 1
  EngineSettings settings;
  std::set<std::string> passwords;
  std::string lockHolder;  // client behind the last 9 or 119

  HandleNumbers numbers;
  HandleTable<TableHandle> tables{numbers};
  HandleTable<RecordBuffer> buffers{numbers};
  HandleTable<RecordLockEntry> locks{numbers};
  HandleTable<Blob> blobs{numbers};
  StoreCache stores;
};

// The process's session object (started or not).
Session &session();
// The started session; throws EngineError(78) when none is started.
Session &startedSession();

// Handle lookups: each throws EngineError with the kind's code (table 76,
// record buffer 104, record lock 110, blob 59) for a number that is 0,
// closed or of another kind. A table handle whose server connection was
// lost is connected again first (server_reconnect.h), which may throw.
TableHandle &tableHandle(Session &s, uint16_t number);
RecordBuffer &recordBuffer(Session &s, uint16_t number);
Blob &blob(Session &s, uint16_t number);

// Closes a record buffer and its blobs.
void closeBuffer(Session &s, uint16_t number);
// Closes a table handle: its record buffers and their blobs, its record
// lock entries, and its locks in the registry; the last handle of the
// session on the table also withdraws the session's row. Waits out a busy
// database.
void closeTable(Session &s, uint16_t number);

}  // namespace te
