// server_table_files.cc: the life cycle of tables on a server, each step
// one server transaction.
#include "server_table_files.h"

#include <optional>

#include "engine_error.h"
#include "lock_registry.h"
#include "server_tables.h"
#include "stamp_file.h"
#include "table_meta.h"

namespace te {

namespace {

// A connection of the operation's own, for one call.
std::unique_ptr<Connection> byName(const Session &s) {
  return connectToServerCatalog(s.settings);
}

// Inside a write transaction: the number of table `name`, held offline (its
// Open key exclusive until the transaction ends) once no session has it
// open, as the catalog has it with the key held (holdTableNamed). 120 or
// 83 in `code` otherwise.
std::optional<int32_t> offlineTable(const Session &s, Connection &db, const std::string &name,
                                    int16_t &code) {
  // A transaction lock goes with the transaction only.
  OpenKeyHold hold{
      [&](int32_t number) { return takeTableOffline(db, number, s.settings.lockWait); },
      [](int32_t) {}};
  return holdTableNamed(db, name, hold, code);
}

// The base tables both schemas hold, as quoted names, with the columns of
// the destination's that the copy fills (every column but generated ones).
struct CopiedTable {
  std::string name;
  std::string columns;
};

std::vector<CopiedTable> tablesToCopy(Connection &db, int32_t from, int32_t to) {
  Query query(db,
              "SELECT quote_ident(c.relname), string_agg(quote_ident(a.attname), ', ' "
              "ORDER BY a.attnum) "
              "FROM pg_catalog.pg_class c "
              "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
              "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
              "WHERE n.nspname = ? AND c.relkind = 'r' AND a.attnum > 0 "
              "AND NOT a.attisdropped AND a.attgenerated = '' "
              "AND c.relname IN (SELECT s.relname FROM pg_catalog.pg_class s "
              "JOIN pg_catalog.pg_namespace sn ON sn.oid = s.relnamespace "
              "WHERE sn.nspname = ? AND s.relkind = 'r') "
              "GROUP BY c.relname ORDER BY c.relname");
  query.bindText(1, serverSchemaOf(to)).bindText(2, serverSchemaOf(from));
  std::vector<CopiedTable> tables;
  while (query.next()) tables.push_back(CopiedTable{query.text(0), query.text(1)});
  return tables;
}

// An identity column of a table: the table's and the column's quoted
// names and the column's own.
struct IdentityColumn {
  std::string table;
  std::string quoted;
  std::string name;
};

std::vector<IdentityColumn> identityColumns(Connection &db, int32_t number) {
  Query query(db,
              "SELECT quote_ident(c.relname), quote_ident(a.attname), a.attname "
              "FROM pg_catalog.pg_class c "
              "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
              "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
              "WHERE n.nspname = ? AND c.relkind = 'r' AND a.attnum > 0 "
              "AND NOT a.attisdropped AND a.attidentity <> ''");
  query.bindText(1, serverSchemaOf(number));
  std::vector<IdentityColumn> columns;
  while (query.next())
    columns.push_back(IdentityColumn{query.text(0), query.text(1), query.text(2)});
  return columns;
}

// Fills schema `to` (made by createTableSchema) with the rows of every
// table of schema `from`, and moves the numbers its identity columns give
// past the rows copied.
void copyRows(Connection &db, int32_t from, int32_t to) {
  const std::string source = serverSchemaOf(from) + ".";
  const std::string destination = serverSchemaOf(to) + ".";
  for (const CopiedTable &table : tablesToCopy(db, from, to)) {
    db.execute(("DELETE FROM " + destination + table.name).c_str());
    db.execute(("INSERT INTO " + destination + table.name + " (" + table.columns +
                ") OVERRIDING SYSTEM VALUE SELECT " + table.columns + " FROM " + source +
                table.name)
                   .c_str());
  }
  for (const IdentityColumn &column : identityColumns(db, to))
    Query(db, "SELECT setval(pg_get_serial_sequence(?, ?), coalesce((SELECT max(" + column.quoted +
                  ") FROM " + destination + column.table + "), 0) + 1, false)")
        .bindText(1, destination + column.table)
        .bindText(2, column.name)
        .run();
}

}  // namespace

bool serverTableExists(const Session &s, const std::string &name) {
  std::unique_ptr<Connection> db = byName(s);
  return serverTableNumber(*db, name).has_value();
}

int16_t createServerTable(const Session &s, const std::string &name,
                          const std::vector<FieldDef> &fields) {
  std::unique_ptr<Connection> db = byName(s);
  Transaction tx(*db, TxKind::Write);
  std::optional<int32_t> number = enterServerTable(*db, name);
  if (!number) return kInvalidArgument;
  useTableSchema(*db, *number, true);
  createTableSchema(*db, fields, newIdentity());
  tx.commit();
  return kOk;
}

int16_t deleteServerTable(const Session &s, const std::string &name) {
  std::unique_ptr<Connection> db = byName(s);
  Transaction tx(*db, TxKind::Write);
  int16_t code = kOk;
  std::optional<int32_t> number = offlineTable(s, *db, name, code);
  if (!number) return code;
  dropServerTable(*db, *number);
  tx.commit();
  return kOk;
}

int16_t renameServerTable(const Session &s, const std::string &from, const std::string &to) {
  std::unique_ptr<Connection> db = byName(s);
  Transaction tx(*db, TxKind::Write);
  if (!serverTableNumber(*db, from)) return kTableNotFound;
  if (serverTableNumber(*db, to)) return kInvalidArgument;
  int16_t code = kOk;
  std::optional<int32_t> number = offlineTable(s, *db, from, code);
  if (!number) return code;
  Query(*db, "UPDATE tabengine.te_tables SET name = ? WHERE number = ?")
      .bindText(1, to)
      .bindInteger(2, *number)
      .run();
  tx.commit();
  return kOk;
}

int16_t copyServerTable(const Session &s, const std::string &from, const std::string &to) {
  std::unique_ptr<Connection> db = byName(s);
  Transaction tx(*db, TxKind::Write);
  // One snapshot of the source for every table copied.
  db->execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  std::optional<int32_t> source = serverTableNumber(*db, from);
  if (!source) return kTableNotFound;
  if (from == to) return kInvalidArgument;
  useTableSchema(*db, *source, true);
  TableInfo info = readTableInfo(*db);
  bool stampGoesAlong =
      info.catalog.keyed() && checkStampRow(*db, info.identity, info.catalog) == kOk;
  if (serverTableNumber(*db, to)) {
    int16_t code = kOk;
    std::optional<int32_t> replaced = offlineTable(s, *db, to, code);
    if (!replaced) return code;
    dropServerTable(*db, *replaced);
  }
  std::optional<int32_t> copy = enterServerTable(*db, to);
  if (!copy) return kInvalidArgument;
  useTableSchema(*db, *copy, true);
  std::string identity = newIdentity();
  createTableSchema(*db, info.catalog.fields, identity);
  copyRows(*db, *source, *copy);
  storeIndexes(*db, Catalog{info.catalog.fields, 0, {}}, info.catalog);
  clearRegistry(*db);
  resetMeta(*db, identity);
  if (stampGoesAlong)
    writeStampRowOf(*db, identity, info.catalog);
  else
    writeStampRow(*db, "");
  tx.commit();
  return kOk;
}

int16_t changeOfflineServerTable(const Session &s, const std::string &name,
                                 const std::function<int16_t(Connection &)> &change) {
  std::unique_ptr<Connection> db = byName(s);
  Transaction tx(*db, TxKind::Write);
  int16_t code = kOk;
  std::optional<int32_t> number = offlineTable(s, *db, name, code);
  if (!number) return code;
  useTableSchema(*db, *number, true);
  if (int16_t changed = change(*db)) return changed;
  tx.commit();
  return kOk;
}

}  // namespace te
