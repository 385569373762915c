// server_tables.h: the server's catalog of tables and the connections the
// engine makes to it.
//
// On a PostgreSQL server (TABENGINE_SERVER) the schema `tabengine` holds
//
//   te_tables(name text PRIMARY KEY, number integer UNIQUE NOT NULL)
//
// with the numbers from the sequence te_table_numbers (1 ..
// kMaxServerTableNumber, never used twice), beside the lock clients and
// lock functions (server_lock_schema.h). Table number N keeps its rows in a
// schema of its own, te_t<N> (built from the number alone, never from the
// name a client gave), holding the tables a NAME.db file holds. A
// connection works in a table's schema through its search path
// (`te_t<N>, tabengine`), so the operations' SQL runs unqualified on both
// backends; the catalog's statements always name `tabengine` in full.
//
// Every session that has table N open holds N's Open key
// (server_lock_keys.h) as a session lock on its store's connection: shared,
// or exclusive for a session that uses its tables alone. A change by name
// (delete, rename, copy onto the table, an index change) takes the key
// exclusive for its transaction, so it never comes while a session has
// the table open, and an open waits for it to end; it takes the Claim key
// first, so that an open it keeps waiting for longer than the lock wait
// can tell that the table is in use (83), not open in another session's
// share mode (10).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine_settings.h"
#include "table_database.h"

namespace te {

// The schema of server table number `number`: "te_t<number>".
std::string serverSchemaOf(int32_t number);

// Connects to the server of `settings` for work by name: creates the
// catalog and the lock functions when they are missing (serialized between
// connections by a transaction lock on kSetupKey) and sets the search path
// to `tabengine`. Throws SqlError (126 when the server cannot be reached;
// the message never holds the connection string).
std::unique_ptr<Connection> connectToServerCatalog(const EngineSettings &settings);

// Makes `db` work in table `number`'s schema (search path `te_t<N>,
// tabengine`): for the rest of the connection, or for the caller's
// transaction only when `transactionOnly`. Throws SqlError.
void useTableSchema(Connection &db, int32_t number, bool transactionOnly);

// The number of the server table named `name` as the catalog has it now
// (inside the caller's transaction, if any); nothing when no table has
// that name. Throws SqlError.
std::optional<int32_t> serverTableNumber(Connection &db, const std::string &name);

// Inside a write transaction: enters table `name` in the catalog with a new
// number and creates its empty schema; nothing when the name is taken
// (after any transaction entering it at the same time has ended). Throws
// SqlError.
std::optional<int32_t> enterServerTable(Connection &db, const std::string &name);

// Inside a write transaction: drops table `number`'s schema and its
// catalog row. Throws SqlError.
void dropServerTable(Connection &db, int32_t number);

// Inside a write transaction: takes table `number`'s Claim and Open keys
// exclusive until the transaction ends, waiting for the lock wait `wait`
// at most: 0, or 83 when a session keeps the table open (or another
// change holds it) for the whole wait. Throws SqlError.
int16_t takeTableOffline(Connection &db, int32_t number, std::chrono::milliseconds wait);

// How a caller holds a table's Open key while it finds the table by name:
// `take` takes table N's key (0, or the refusal's code when it is kept
// from the caller for the lock wait), `release` lets go of a key taken for
// a number that the name no longer gives.
struct OpenKeyHold {
  std::function<int16_t(int32_t number)> take;
  std::function<void(int32_t number)> release;
};

// Takes, with `hold`, the Open key of the table that the catalog names
// `name`, and gives its number once the catalog, read again with the key
// held, still gives that number. A delete, rename or copy onto the name
// that came in between is followed a few times: the table then under the
// name is the one held. Nothing, with the reason in `code`, when the name
// is gone (120), the key is kept from the caller (the code hold.take gave) or the name
// keeps moving (83). Throws SqlError.
std::optional<int32_t> holdTableNamed(Connection &db, const std::string &name,
                                      const OpenKeyHold &hold, int16_t &code);

// Takes table `number`'s Open key as a session lock on the store's
// connection `db`, exclusive for a session that uses its tables alone,
// waiting for the lock wait `wait` at most: 0; 83 when a change by name
// keeps it (the table is in use: a delete, rename, copy onto it or index
// change under way), 10 when other sessions that have the table open do.
// releaseOpenKey lets go of it again. Throw SqlError.
int16_t takeOpenKey(Connection &db, int32_t number, bool exclusive, std::chrono::milliseconds wait);
void releaseOpenKey(Connection &db, int32_t number, bool exclusive);

}  // namespace te
