// server_table_files.h: tables by name on a PostgreSQL server (exists,
// create, delete, rename, copy and the changes that need a table nobody
// has open), each in one server transaction on a connection of its own
// (server_tables.h), so that a connection lost half-way leaves the server
// as it was: the server rolls the transaction back.
//
// Names are server table names (serverTableName). Results as the same
// operations give on table files: 120 when the table is missing, 33 when
// a new name is taken, 83 when a session has the table open for the whole
// lock wait. Each throws SqlError for a failure of the server (118 when
// the connection is lost, 126 when the server cannot be reached).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog.h"
#include "session.h"

namespace te {

// Whether a table named `name` is in the server's catalog.
bool serverTableExists(const Session &s, const std::string &name);

// Creates table `name` with `fields`: a new number, its schema and tables,
// and its catalog row. 0, or 33 when the name is taken.
int16_t createServerTable(const Session &s, const std::string &name,
                          const std::vector<FieldDef> &fields);

// Deletes table `name`: its schema and its catalog row. 0, 120, 83.
int16_t deleteServerTable(const Session &s, const std::string &name);

// Gives table `from` the name `to`; its identity, records and stamp stay.
// 0, 120, 33 when `to` exists, 83.
int16_t renameServerTable(const Session &s, const std::string &from, const std::string &to);

// Copies a consistent snapshot of table `from` to `to`: a new number,
// schema and identity, change count 0, nobody in te_sessions, the stamp
// along when `from`'s matches `from`. An existing `to` is replaced unless
// a session has it open (83). 0, 120, 33 when both names are the same.
int16_t copyServerTable(const Session &s, const std::string &from, const std::string &to);

// Runs `change` on table `name` (through a connection working in its
// schema, inside one write transaction that commits when it gives 0)
// once no session has the table open. 0 or the change's result, 120, 83.
int16_t changeOfflineServerTable(const Session &s, const std::string &name,
                                 const std::function<int16_t(Connection &)> &change);

}  // namespace te
