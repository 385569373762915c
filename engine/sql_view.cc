// sql_view.cc: building, checking and replacing the `records` view.
#include "sql_view.h"

#include <vector>

#include "server_view_text.h"

namespace te {

namespace {

std::string foldedAscii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A column of te_records by its table's name: a field may be called "f1",
// "id" or "seq", and in an ORDER BY a bare name would mean that field's
// column of the view.
std::string storedColumn(const std::string &column) {
  return "te_records." + column;
}

// The bytes of a memo column, whichever storage class holds them.
std::string memoBytes(const std::string &column) {
  return "CAST(" + column + " AS BLOB)";
}

// How many NUL bytes end the memo bytes `b` (an SQL expression). The last
// 64 bytes are looked at in hex (trailing "0" digits, two per NUL byte);
// only when all of them are NUL is the whole value looked at.
std::string trailingNuls(const std::string &b) {
  const std::string tail = "hex(substr(" + b + ", max(length(" + b + ") - 63, 1)))";
  return "CASE WHEN rtrim(" + tail + ", '0') = '' THEN length(" + b + ") - (length(rtrim(hex(" + b +
         "), '0')) + 1) / 2 ELSE (length(" + tail + ") - length(rtrim(" + tail + ", '0'))) / 2 END";
}

// Day number `f` (1..3652059, an SQL expression) as YYYY-MM-DD, by the
// engine's own calendar arithmetic (dates.cc) in integers: days counted
// from 1 March of year 0 (day 1 is day 306 of that count), eras of 400
// years of 146097 days, years starting on 1 March so that the leap day
// comes last. Every quantity is positive, so SQLite's integer division is
// the floor the arithmetic needs.
std::string isoDate(const std::string &f) {
  const std::string z = "(" + f + " + 305)";
  const std::string era = "(" + z + " / 146097)";
  const std::string dayOfEra = "(" + z + " % 146097)";
  const std::string &e = dayOfEra;
  const std::string yearOfEra =
      "((" + e + " - " + e + " / 1460 + " + e + " / 36524 - " + e + " / 146096) / 365)";
  const std::string &y = yearOfEra;
  const std::string dayOfYear = "(" + e + " - (365 * " + y + " + " + y + " / 4 - " + y + " / 100))";
  const std::string monthIndex = "((5 * " + dayOfYear + " + 2) / 153)";  // 0 is March
  const std::string day = "(" + dayOfYear + " - (153 * " + monthIndex + " + 2) / 5 + 1)";
  const std::string month = "(" + monthIndex + " + 3 - 12 * (" + monthIndex + " / 10))";
  const std::string year = "(" + era + " * 400 + " + y + " + " + monthIndex + " / 10)";
  return "printf('%04d-%02d-%02d', " + year + ", " + month + ", " + day + ")";
}

// Field `no` as the view shows it: the engine's reading of the stored
// value (anything that is not a value of the field's kind reads as blank)
// in plain SQL types, blank as NULL.
std::string fieldExpression(const FieldDef &field, int no) {
  const std::string f = storedColumn(Catalog::column(no));
  switch (field.type.kind) {
    case FieldKind::Alpha:
      return "CASE WHEN typeof(" + f + ") = 'text' AND " + f + " <> '' THEN " + f + " END";
    case FieldKind::Short:
      return "CASE WHEN typeof(" + f + ") = 'integer' AND " + f +
             " BETWEEN -32767 AND 32767 THEN " + f + " END";
    case FieldKind::Number:
      return "CASE typeof(" + f + ") WHEN 'real' THEN " + f + " WHEN 'integer' THEN CAST(" + f +
             " AS REAL) END";
    case FieldKind::Date:
      return "CASE WHEN typeof(" + f + ") = 'integer' AND " + f + " BETWEEN 1 AND 3652059 THEN " +
             isoDate(f) + " END";
    case FieldKind::Memo: {
      // The text without the NUL bytes the library writes after it.
      const std::string b = memoBytes(f);
      return "CASE WHEN typeof(" + f + ") IN ('blob', 'text') AND length(" + b +
             ") > 0 THEN CAST(substr(" + b + ", 1, length(" + b + ") - (" + trailingNuls(b) +
             ")) AS TEXT) END";
    }
  }
  return "NULL";
}

// Field `no` as the view shows it where each column holds values of its
// type only (the server): blank as NULL, dates as YYYY-MM-DD (day 1 is
// 1 January of year 1, the server's calendar being the same proleptic
// Gregorian one), memos as their text without the NUL bytes after it,
// texts as the server's view shows them (server_view_text.h).
std::string typedFieldExpression(const FieldDef &field, int no) {
  const std::string f = storedColumn(Catalog::column(no));
  switch (field.type.kind) {
    case FieldKind::Alpha:
      return "CASE WHEN " + f + " <> '' THEN " + shownServerText(f) + " END";
    case FieldKind::Short:
      return "CASE WHEN " + f + " BETWEEN -32767 AND 32767 THEN " + f + " END";
    case FieldKind::Number:
      return f;
    case FieldKind::Date:
      return "CASE WHEN " + f + " BETWEEN 1 AND 3652059 THEN to_char(DATE '0001-01-01' + CAST(" +
             f + " - 1 AS integer), 'YYYY-MM-DD') END";
    case FieldKind::Memo:
      return "CASE WHEN length(" + f + ") > 0 THEN " +
             shownServerBytes("rtrim(" + f + ", decode('00', 'hex'))") + " END";
  }
  return "NULL";
}

std::string orderList(const Connection &db, const Catalog &catalog) {
  std::string list;
  for (const OrderColumn &column : catalog.primaryOrder())
    list += (list.empty() ? "" : ", ") + storedColumn(column.expression(db)) + db.nullsOrder(false);
  return list;
}

}  // namespace

std::string quotedIdentifier(const std::string &name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? "\"\"" : std::string(1, c);
  return quoted + "\"";
}

std::string recordNumberColumn(const Catalog &catalog) {
  std::string name = "recno";
  for (bool taken = true; taken;) {
    taken = false;
    for (const FieldDef &field : catalog.fields)
      if (foldedAscii(field.name) == name) taken = true;
    if (taken) name += "_";
  }
  return name;
}

std::string recordsViewSql(const Connection &db, const Catalog &catalog) {
  const std::string order = orderList(db, catalog);
  const bool typed = db.typedColumns();
  auto identifier = typed ? shownServerIdentifier : quotedIdentifier;
  std::string sql = std::string("CREATE VIEW ") + kRecordsView +
                    " AS SELECT row_number() OVER (ORDER BY " + order + ") AS " +
                    identifier(recordNumberColumn(catalog));
  for (int no = 1; no <= catalog.fieldCount(); ++no)
    sql += ", " + (typed ? typedFieldExpression : fieldExpression)(catalog.field(no), no) + " AS " +
           identifier(catalog.field(no).name);
  return sql + " FROM te_records ORDER BY " + order;
}

void refreshRecordsView(Connection &db, const Catalog &catalog) {
  const std::string wanted = recordsViewSql(db, catalog);
  std::optional<Connection::SchemaObject> entry = db.schemaObject(kRecordsView);
  if (entry && entry->type != "view") return;
  for (const std::string &trigger : db.triggersOn(kRecordsView))
    db.execute(("DROP TRIGGER " + quotedIdentifier(trigger)).c_str());
  // A backend that keeps no statement has its view made again.
  if (entry && !entry->sql.empty() && entry->sql == wanted) return;
  if (entry) db.execute((std::string("DROP VIEW ") + kRecordsView).c_str());
  db.execute(wanted.c_str());
}

}  // namespace te
