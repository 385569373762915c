// session.cc: the engine session (operations 84, 4, 49, 50, 76) and the
// handle lookups and closes every other operation uses.
#include "session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine_error.h"
#include "lock_wait.h"
#include "server_lock_wait.h"
#include "server_reconnect.h"
#include "server_session_rows.h"
#include "snapshot_releaser.h"
#include "tabengine.h"
#include "table_claim.h"
#include "table_meta.h"
#include "text_input.h"
#include "write_batch.h"

namespace te {

namespace {
constexpr size_t kMaxClientLength = TE_MAX_CLIENT_LENGTH;
constexpr size_t kMaxPasswordLength = TE_MAX_PASSWORD_LENGTH;
constexpr size_t kMaxPasswords = 50;

// The name of the user running the process.
std::string loginName() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0 && name[0]) return name;
  if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name && entry->pw_name[0])
    return entry->pw_name;
  if (const char *user = std::getenv("USER"); user && user[0])
    return std::string(user, strnlen(user, kMaxClientLength));
  return "unknown";
}

// A random token below 2^56 (the ranges of NAME.lck above it belong to
// the waiting requests, lock_bytes.h); never a small number, so the first
// bytes of NAME.lck stay free.
int64_t newToken() {
  uint64_t bits = randomNumber() & ((uint64_t{1} << 56) - 1);
  return static_cast<int64_t>(bits | (uint64_t{1} << 40));
}
// The last handle of the session on a server table closes: its row in
// te_sessions goes; the locks and the Open key go with the store's
// connection when the store closes.
void withdrawFromServerTable(Session &s, TableStore &store, bool last) {
  if (last) leaveServerSession(store.db(), s.token);
}
}  // namespace

Session &session() {
  static Session instance;
  return instance;
}

Session &startedSession() {
  Session &s = session();
  if (!s.started) fail(kNotInitialized);
  return s;
}

namespace {
TableHandle &openHandle(Session &s, uint16_t number) {
  TableHandle *handle = s.tables.find(number);
  if (!handle) fail(kInvalidTableHandle);
  return *handle;
}
}  // namespace

TableHandle &tableHandle(Session &s, uint16_t number) {
  TableHandle &handle = openHandle(s, number);
  reconnectIfLost(s, handle);
  return handle;
}

RecordBuffer &recordBuffer(Session &s, uint16_t number) {
  RecordBuffer *buffer = s.buffers.find(number);
  if (!buffer) fail(kInvalidRecordHandle);
  return *buffer;
}

Blob &blob(Session &s, uint16_t number) {
  Blob *found = s.blobs.find(number);
  if (!found) fail(kInvalidBlobHandle);
  return *found;
}

void closeBuffer(Session &s, uint16_t number) {
  for (uint16_t blobNumber :
       s.blobs.numbersWhere([&](const Blob &b) { return b.buffer == number; }))
    s.blobs.remove(blobNumber);
  s.buffers.remove(number);
}

void closeTable(Session &s, uint16_t number) {
  // Closing needs no connection: one that is lost is not made again.
  TableHandle &handle = openHandle(s, number);
  abandonBatchOf(number);
  for (uint16_t buffer :
       s.buffers.numbersWhere([&](const RecordBuffer &b) { return b.table == number; }))
    closeBuffer(s, buffer);
  for (uint16_t lock :
       s.locks.numbersWhere([&](const RecordLockEntry &l) { return l.table == number; }))
    s.locks.remove(lock);
  std::shared_ptr<TableStore> store = handle.store;
  bool last = store->closingLastHandle();
  try {
    if (store->onServer()) {
      releaseServerHandle(handle);
      withdrawFromServerTable(s, *store, last);
    } else {
      runReleasing(s, *store, [&] {
        LockRegistry registry = store->registry();
        registry.releaseHandle(handle.key(s.token));
        if (last) registry.unregisterSession();
      });
    }
  } catch (...) {
    // The handle closes all the same (also when the database stayed busy
    // for the whole lock wait, or the server is out of reach): once the
    // session lets go of the table's liveness file, or its connection to
    // the server ends, its rows count for nothing.
  }
  if (last) leaveTable(*store);
  store->handleClosed();
  s.tables.remove(number);
}

}  // namespace te

using namespace te;

extern "C" {

int16_t te_session_start(const char *clientName, int16_t shareMode) {
  return guarded([&]() -> int16_t {
    Session &s = session();
    if (s.started) return kAlreadyInitialized;
    std::optional<std::string> client =
        clientName ? boundedText(clientName, kMaxClientLength) : std::string();
    if (!client) return kInvalidArgument;
    if (shareMode != TE_SHARE_SINGLE && shareMode != TE_SHARE_SHARED) return kInvalidNetType;
    s.client = client->empty() ? loginName() : *client;
    s.exclusive = shareMode == TE_SHARE_SINGLE;
    s.token = newToken();
    s.settings = EngineSettings::fromEnvironment();
    s.passwords.clear();
    s.lockHolder.clear();
    s.started = true;
    return kOk;
  });
}

int16_t te_session_end(void) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    for (uint16_t number : s.tables.numbers()) closeTable(s, number);
    s.blobs.clear();
    s.buffers.clear();
    s.locks.clear();
    s.stores.clear();
    stopSnapshotReleaser();
    s.numbers.clear();
    s.passwords.clear();
    s.started = false;
    return kOk;
  });
}

int16_t te_password_add(const char *password) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    std::optional<std::string> text = boundedText(password, kMaxPasswordLength);
    if (!text) return kInvalidArgument;
    if (s.passwords.count(*text)) return kOk;
    if (s.passwords.size() >= kMaxPasswords) return kTooManyPasswords;
    s.passwords.insert(*text);
    return kOk;
  });
}

int16_t te_password_remove(const char *password) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    std::optional<std::string> text = boundedText(password, kMaxPasswordLength);
    if (!text) return kInvalidArgument;
    return s.passwords.erase(*text) ? kOk : kInvalidPassword;
  });
}

int16_t te_lock_holder(int16_t bufSize, char *buf) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (bufSize < 1 || !buf) return kInvalidArgument;
    size_t length = std::min(s.lockHolder.size(), static_cast<size_t>(bufSize - 1));
    std::memcpy(buf, s.lockHolder.data(), length);
    buf[length] = '\0';
    return kOk;
  });
}

}  // extern "C"
