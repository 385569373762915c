// server_faults.cc: faults of the server's statements, through the
// linker's --wrap of libpq's calls that send one.
#include "server_faults.h"

#include <libpq-fe.h>
#include <sys/socket.h>

namespace server_faults {
namespace {

struct Armed {
  bool on = false;
  Kind kind = Kind::Statement;
  uint64_t n = 0;
  bool persistent = false;
  uint64_t seen = 0;
  bool fired = false;
};
Armed armed;

// A statement the server refuses as it parses it: runs, prepares and
// sends like any, and fails.
constexpr const char *kFailing = "SELECT * FROM te_no_such_table_anywhere";

// Counts a statement about to go on `connection`: true when it meets the
// fault. A connection fault cuts the connection here.
bool meetsFault(PGconn *connection) {
  if (!armed.on) return false;
  ++armed.seen;
  if (armed.seen < armed.n || (armed.seen > armed.n && !armed.persistent)) return false;
  armed.fired = true;
  if (armed.kind == Kind::Connection && PQsocket(connection) >= 0)
    ::shutdown(PQsocket(connection), SHUT_RDWR);
  return armed.kind == Kind::Statement;
}

}  // namespace

const char *kindName(Kind kind) {
  return kind == Kind::Statement ? "statement" : "connection";
}

void arm(Kind kind, uint64_t n, bool persistent) {
  armed = Armed{true, kind, n, persistent, 0, false};
}

void disarm() {
  armed.on = false;
}

bool fired() {
  return armed.fired;
}

}  // namespace server_faults

// The calls the linker sends here (--wrap), and libpq's own. Seen from
// outside the program too, as the linker wants of a symbol that a shared
// library linked in refers to.
#define WRAPPED __attribute__((visibility("default")))

extern "C" {

PGresult *__real_PQexec(PGconn *, const char *);
PGresult *__real_PQexecParams(PGconn *, const char *, int, const Oid *, const char *const *,
                              const int *, const int *, int);
PGresult *__real_PQexecPrepared(PGconn *, const char *, int, const char *const *, const int *,
                                const int *, int);
PGresult *__real_PQprepare(PGconn *, const char *, const char *, int, const Oid *);
int __real_PQsendQueryParams(PGconn *, const char *, int, const Oid *, const char *const *,
                             const int *, const int *, int);
int __real_PQsendQueryPrepared(PGconn *, const char *, int, const char *const *, const int *,
                               const int *, int);

using server_faults::kFailing;
using server_faults::meetsFault;

WRAPPED PGresult *__wrap_PQexec(PGconn *connection, const char *sql) {
  return __real_PQexec(connection, meetsFault(connection) ? kFailing : sql);
}

WRAPPED PGresult *__wrap_PQexecParams(PGconn *connection, const char *sql, int count,
                                      const Oid *types, const char *const *values,
                                      const int *lengths, const int *formats, int resultFormat) {
  if (meetsFault(connection)) return __real_PQexec(connection, kFailing);
  return __real_PQexecParams(connection, sql, count, types, values, lengths, formats, resultFormat);
}

WRAPPED PGresult *__wrap_PQexecPrepared(PGconn *connection, const char *name, int count,
                                        const char *const *values, const int *lengths,
                                        const int *formats, int resultFormat) {
  if (meetsFault(connection)) return __real_PQexec(connection, kFailing);
  return __real_PQexecPrepared(connection, name, count, values, lengths, formats, resultFormat);
}

WRAPPED PGresult *__wrap_PQprepare(PGconn *connection, const char *name, const char *sql, int count,
                                   const Oid *types) {
  const bool fault = meetsFault(connection);
  return __real_PQprepare(connection, name, fault ? kFailing : sql, fault ? 0 : count, types);
}

WRAPPED int __wrap_PQsendQueryParams(PGconn *connection, const char *sql, int count,
                                     const Oid *types, const char *const *values,
                                     const int *lengths, const int *formats, int resultFormat) {
  if (meetsFault(connection))
    return __real_PQsendQueryParams(connection, kFailing, 0, nullptr, nullptr, nullptr, nullptr, 0);
  return __real_PQsendQueryParams(connection, sql, count, types, values, lengths, formats,
                                  resultFormat);
}

WRAPPED int __wrap_PQsendQueryPrepared(PGconn *connection, const char *name, int count,
                                       const char *const *values, const int *lengths,
                                       const int *formats, int resultFormat) {
  if (meetsFault(connection))
    return __real_PQsendQueryParams(connection, kFailing, 0, nullptr, nullptr, nullptr, nullptr, 0);
  return __real_PQsendQueryPrepared(connection, name, count, values, lengths, formats,
                                    resultFormat);
}

}  // extern "C"
