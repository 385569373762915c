// locks_command.cc: `zamtab locks TABLE [--all]`: the sessions that have
// the table open and the table and record locks held now: by which client
// name, since when, and whether the holder is alive. Entries left by a
// session whose process died no longer count and are shown with --all
// only.
#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <memory>

#include "commands.h"
#include "engine_session.h"
#include "json_text.h"
#include "lock_report.h"
#include "report_format.h"
#include "tabengine.h"
#include "table_name.h"
#include "text_table.h"

namespace zamtab {
namespace {

// Lists a table's sessions, table locks and record locks as text or JSON. addLocksCommand()
// registers the options, and the parser's callback hands them to runLocks(), which reads the
// registry once and then picks the form. Each form has one generic section function: the caller
// passes a callable for the entry's own cells or members, and the function adds the holder's part.
// Both functions leave out dead holders unless --all is given, so the two forms list the same
// entries.
struct LocksOptions {
  std::string table;
  bool all = false;
  std::string format = "text";
};

// Gives local time to the second; the cast drops the fraction, so 59.9 shows as 59 seconds.
std::string timeText(double since) {
  const std::time_t seconds = static_cast<std::time_t>(since);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// "full" for TE_LOCK_FULL and so on; "" for a type that is none.
std::string lockTypeName(int16_t type) {
  static const char *const kNames[] = {"full", "write", "guard", "prevent-full"};
  // The index is the distance from TE_LOCK_FULL, so the names must stand in the order of the
  // constants' values. The range test keeps any other type from indexing outside the array.
  if (type < TE_LOCK_FULL || type > TE_LOCK_PREVENT_FULL) return "";
  return kNames[type - TE_LOCK_FULL];
}

// A known type shows as its number with the name in brackets, an unknown one as the bare number,
// so the value from the registry is still seen.
std::string lockTypeText(int16_t type) {
  const std::string number = std::to_string(type);
  const std::string name = lockTypeName(type);
  return name.empty() ? number : number + " (" + name + ")";
}

// The cells must keep the order of the headings in withHolderColumns().
std::vector<std::string> holderCells(const HolderInfo &holder) {
  return {holder.client, timeText(holder.since), holder.alive ? "yes" : "no"};
}

std::vector<TextColumn> withHolderColumns(std::vector<TextColumn> columns) {
  columns.insert(columns.end(), {{"Client"}, {"Since"}, {"Alive"}});
  return columns;
}

// Prints `title` and a table of the entries whose holder is alive (all
// with --all), or "none".
template <typename Entry, typename Cells>
void printSection(std::ostream &out, const std::string &title, const std::vector<Entry> &entries,
                  std::vector<TextColumn> columns, bool all, Cells cells) {
  TextTable view(withHolderColumns(std::move(columns)));
  // Counts the rows shown, not the entries: two entries whose holders are both dead give "none"
  // without --all.
  size_t shown = 0;
  for (const Entry &entry : entries) {
    if (!all && !entry.holder.alive) continue;
    std::vector<std::string> row = cells(entry);
    const std::vector<std::string> holder = holderCells(entry.holder);
    // The entry's own cells come first, as withHolderColumns() puts the holder's headings after
    // the entry's own.
    row.insert(row.end(), holder.begin(), holder.end());
    view.addRow(std::move(row));
    ++shown;
  }
  out << title << ":\n";
  if (shown == 0)
    out << "none\n";
  else
    view.print(out);
}

// The entries whose holder is alive (all with --all) as a JSON array of
// objects: the entry's own members, then client, since (local time and
// seconds since 1970) and alive.
template <typename Entry, typename Members>
std::string sectionJson(const std::vector<Entry> &entries, bool all, Members members) {
  std::vector<std::string> objects;
  for (const Entry &entry : entries) {
    if (!all && !entry.holder.alive) continue;
    JsonObject object;
    // JsonObject writes members in the order of the calls, so this must run before the holder's
    // members are added.
    members(object, entry);
    // The text in "since" carries no time zone; "sinceSeconds" gives the same moment without that
    // doubt, cut to whole seconds.
    objects.push_back(object.text("client", entry.holder.client)
                          .text("since", timeText(entry.holder.since))
                          .number("sinceSeconds", static_cast<int64_t>(entry.holder.since))
                          .boolean("alive", entry.holder.alive)
                          .str());
  }
  return jsonArray(objects);
}

// All three lists are present even when they have no entries, as [], so a reader of the JSON need
// not test for a missing member.
std::string locksJson(const std::string &table, const LockRegistry &registry, bool all) {
  return JsonObject()
             .text("table", table)
             .raw("sessions", sectionJson(registry.sessions, all,
                                          [](JsonObject &object, const SessionEntry &entry) {
                                            object.text("mode",
                                                        entry.exclusive ? "exclusive" : "shared");
                                          }))
             .raw("tableLocks", sectionJson(registry.tableLocks, all,
                                            [](JsonObject &object, const TableLockEntry &entry) {
                                              // For an unknown type "typeName" is an empty string,
                                              // while "type" still gives the number.
                                              object.number("type", entry.type)
                                                  .text("typeName", lockTypeName(entry.type))
                                                  .number("count", entry.count);
                                            }))
             .raw("recordLocks", sectionJson(registry.recordLocks, all,
                                             [](JsonObject &object, const RecordLockEntry &entry) {
                                               object.text("record", entry.shown);
                                             }))
             .str() +
         "\n";
}

void runLocks(const LocksOptions &options) {
  // Must be made before the registry is read and live until then, since readLockRegistry() needs
  // an engine session.
  EngineSession session;  // it opens no table
  const std::string table = resolveTableName(options.table);
  // Read before anything is printed, so a table that cannot be read throws without leaving half a
  // report on standard output.
  const LockRegistry registry = readLockRegistry(table);
  if (wantsJson(options.format)) {
    std::cout << locksJson(table, registry, options.all);
    // Returning here keeps the headings of the text form out of the output, which is then one JSON
    // object and a line break.
    return;
  }
  std::cout << "Table: " << table << "\n\n";
  printSection(std::cout, "Sessions with the table open", registry.sessions, {{"Mode"}},
               options.all, [](const SessionEntry &entry) {
                 return std::vector<std::string>{entry.exclusive ? "exclusive" : "shared"};
               });
  std::cout << '\n';
  printSection(
      std::cout, "Table locks", registry.tableLocks, {{"Type"}, {"Count", true}}, options.all,
      [](const TableLockEntry &entry) {
        return std::vector<std::string>{lockTypeText(entry.type), std::to_string(entry.count)};
      });
  std::cout << '\n';
  printSection(std::cout, "Record locks", registry.recordLocks, {{"Record"}}, options.all,
               [](const RecordLockEntry &entry) { return std::vector<std::string>{entry.shown}; });
}

}  // namespace

void addLocksCommand(CLI::App &app) {
  // The parser fills these fields and runs the callback after this function has returned, so the
  // options cannot be a local object. The callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<LocksOptions>();
  CLI::App *locks = app.add_subcommand(
      "locks",
      "Lists the sessions that have the table open and the table and record locks "
      "held now: by which client, since when, and whether the holder is alive.");
  locks->add_option("TABLE", options->table, "The table: its path without extension")->required();
  locks->add_flag("--all", options->all,
                  "Also list what sessions left behind when their process died (it no "
                  "longer counts)");
  addReportFormat(*locks, options->format);
  locks->callback([options] { runLocks(*options); });
}

}  // namespace zamtab
