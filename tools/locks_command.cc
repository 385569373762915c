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
#include "lock_report.h"
#include "tabengine.h"
#include "table_name.h"
#include "text_table.h"

namespace zamtab {
namespace {

struct LocksOptions {
  std::string table;
  bool all = false;
};

std::string timeText(double since) {
  const std::time_t seconds = static_cast<std::time_t>(since);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string lockTypeText(int16_t type) {
  static const char *const kNames[] = {"full", "write", "guard", "prevent-full"};
  const std::string number = std::to_string(type);
  if (type < TE_LOCK_FULL || type > TE_LOCK_PREVENT_FULL) return number;
  return number + " (" + kNames[type - TE_LOCK_FULL] + ")";
}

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
  size_t shown = 0;
  for (const Entry &entry : entries) {
    if (!all && !entry.holder.alive) continue;
    std::vector<std::string> row = cells(entry);
    const std::vector<std::string> holder = holderCells(entry.holder);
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

void runLocks(const LocksOptions &options) {
  const std::string table = resolveTableName(options.table);
  EngineSession session;  // it opens no table
  const LockRegistry registry = readLockRegistry(table);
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
  auto options = std::make_shared<LocksOptions>();
  CLI::App *locks = app.add_subcommand(
      "locks",
      "Lists the sessions that have the table open and the table and record locks "
      "held now: by which client, since when, and whether the holder is alive.");
  locks->add_option("TABLE", options->table, "The table: its path without extension")->required();
  locks->add_flag("--all", options->all,
                  "Also list what sessions left behind when their process died (it no "
                  "longer counts)");
  locks->callback([options] { runLocks(*options); });
}

}  // namespace zamtab
