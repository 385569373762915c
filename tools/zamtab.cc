// zamtab.cc: the zamtab command-line tool: shows what is in a table and
// who holds which lock, imports CSV files and checks tables, on the table
// engine's C interface. Exit codes: 0 done, 1 failed, 2 problems found in
// a table, 3 the table is in use by another session, 64 wrong usage; every
// error on standard error begins with "zamtab: ".
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "output.h"
#include "plain_text.h"
#include "text_table.h"
#include "tool_error.h"

namespace {

// CLI11 reports a command it does not know only as "A subcommand is
// required"; this names it.
void checkCommandName(CLI::App &app, int argc, char **argv) {
  if (argc < 2 || argv[1][0] == '-') return;
  for (const CLI::App *command : app.get_subcommands({}))
    if (command->get_name() == argv[1]) return;
  std::string names;
  for (const CLI::App *command : app.get_subcommands({}))
    names += (names.empty() ? "" : ", ") + command->get_name();
  throw CLI::ParseError("unknown command '" + std::string(argv[1]) + "'; the commands are " + names,
                        static_cast<int>(CLI::ExitCodes::ExtrasError));
}

// Help and --version go to standard output with exit code 0; every other
// parse error is wrong usage.
int usageExit(CLI::App &app, const CLI::ParseError &error) {
  if (error.get_exit_code() == 0) return app.exit(error);
  std::cerr << "zamtab: " << zamtab::escapeControls(error.what())
            << "\nRun 'zamtab --help' for the commands and their options.\n";
  return zamtab::kExitUsage;
}

int failureExit(const std::string &message, int exitCode) {
  std::cout.flush();
  std::cerr << "zamtab: " << zamtab::escapeControls(message) << '\n';
  return exitCode;
}

}  // namespace

int main(int argc, char **argv) {
  std::ios::sync_with_stdio(false);
  zamtab::useTerminalCharacterWidths();
  CLI::App app{
      "zamtab: shows, imports, checks, copies, renames and deletes the tables of the\n"
      "ZAMTABLE libraries. A TABLE is named by its path without extension\n"
      "(data/people for data/people.db).",
      "zamtab"};
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "zamtab " ZAMTAB_VERSION, "Show the version and exit");
  app.footer(
      "Exit codes: 0 done; 1 failed; 2 problems found in a table; 3 the table is in use by\n"
      "another session; 64 wrong usage. Every error begins with \"zamtab: \". \"-\" is\n"
      "standard input (import) or standard output (dump --output).");
  zamtab::addInfoCommand(app);
  zamtab::addDumpCommand(app);
  zamtab::addImportCommand(app);
  zamtab::addCheckCommand(app);
  zamtab::addLocksCommand(app);
  zamtab::addTableCommands(app);
  zamtab::addSqlCommand(app);
  try {
    checkCommandName(app, argc, argv);
    app.parse(argc, argv);
    zamtab::finishOutput();
  } catch (const CLI::ParseError &error) {
    return usageExit(app, error);
  } catch (const zamtab::ToolError &error) {
    return failureExit(error.what(), error.exitCode());
  } catch (const std::exception &error) {
    return failureExit(error.what(), zamtab::kExitFailure);
  }
  return zamtab::kExitOk;
}
