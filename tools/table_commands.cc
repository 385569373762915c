// table_commands.cc: `zamtab copy SOURCE DESTINATION [--replace]`,
// `zamtab rename OLD NEW` and `zamtab delete TABLE`: a table's files
// copied, renamed or deleted as a whole, through the engine, which
// refuses a table that a session has open (exit code 3, naming the
// session). An existing destination is replaced only with --replace.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands.h"
#include "engine_session.h"
#include "tabengine.h"
#include "table_name.h"
#include "tool_error.h"

namespace zamtab {
namespace {

// Registers three subcommands whose handlers follow one course: start an engine session, resolve
// the given names, check which tables exist, make one engine call and print a confirmation only
// once that call has passed checkEngine. Copy and rename share the options struct, while delete
// needs just a string. CLI11 fills these options during parsing and then runs the callback that
// reads them.
struct TwoTables {
  std::string from;
  std::string to;
  bool replace = false;
};

// The hint is appended directly to the message, so it brings its own punctuation; rename passes an
// empty one.
void refuseExisting(const std::string &table, const char *hint) {
  if (tableExists(table)) throw ToolError(table, std::string("the table exists already") + hint);
}

void requireExisting(const std::string &table) {
  // Uses the engine's own not-found code, so a missing table is reported in the same way as a
  // failed engine call.
  if (!tableExists(table)) checkEngine(TE_ERR_TABLE_NOT_FOUND, table);
}

void runCopy(const TwoTables &options) {
  // Declared first so that the session lasts until the engine call below has finished.
  EngineSession session;
  const std::string source = resolveTableName(options.from);
  const std::string destination = resolveTableName(options.to);
  requireExisting(source);
  // With --replace this check is skipped, and an existing destination is left to te_table_copy.
  if (!options.replace) refuseExisting(destination, "; --replace replaces it");
  // A failure is reported under the destination's name, not the source's.
  checkEngine(te_table_copy(source.c_str(), destination.c_str()), destination, destination);
  std::cout << "Copied " << source << " to " << destination << ".\n";
}

void runRename(const TwoTables &options) {
  EngineSession session;
  const std::string from = resolveTableName(options.from);
  const std::string to = resolveTableName(options.to);
  requireExisting(from);
  // Rename has no --replace, so an existing target always stops it before the engine is called.
  refuseExisting(to, "");
  checkEngine(te_table_rename(from.c_str(), to.c_str()), from, from);
  std::cout << "Renamed " << from << " to " << to << ".\n";
}

void runDelete(const std::string &given) {
  EngineSession session;
  const std::string table = resolveTableName(given);
  requireExisting(table);
  checkEngine(te_table_delete(table.c_str()), table, table);
  std::cout << "Deleted " << table << ".\n";
}

}  // namespace

void addTableCommands(CLI::App &app) {
  // Shared ownership is needed because parsing happens after this function returns: CLI11 keeps
  // references to the members, and the callback's captured copy of the pointer keeps them alive. A
  // plain local would leave both dangling.
  auto copy = std::make_shared<TwoTables>();
  CLI::App *copyCommand = app.add_subcommand(
      "copy",
      "Copies a table (a consistent snapshot, while others may use it) to a new name. "
      "Exit code 3 when the destination is open in another session.");
  copyCommand->add_option("SOURCE", copy->from, "The table to copy")->required();
  copyCommand->add_option("DESTINATION", copy->to, "The new table")->required();
  copyCommand->add_flag("--replace", copy->replace, "Replace a destination that exists");
  copyCommand->callback([copy] { runCopy(*copy); });

  auto rename = std::make_shared<TwoTables>();
  CLI::App *renameCommand = app.add_subcommand(
      "rename", "Renames a table (all its files). Exit code 3 when it is open in another session.");
  renameCommand->add_option("OLD", rename->from, "The table")->required();
  renameCommand->add_option("NEW", rename->to, "Its new name (must not exist)")->required();
  renameCommand->callback([rename] { runRename(*rename); });

  auto deleted = std::make_shared<std::string>();
  CLI::App *deleteCommand = app.add_subcommand(
      "delete", "Deletes a table (all its files). Exit code 3 when it is open in another session.");
  // Binds the string itself, not the pointer; the callback below keeps it alive.
  deleteCommand->add_option("TABLE", *deleted, "The table: its path without extension")->required();
  deleteCommand->callback([deleted] { runDelete(*deleted); });
}

}  // namespace zamtab
