// zamtab.cc: the zamtab command-line tool: shows what is in a table and
// who holds which lock, imports CSV files and checks tables, on the table
// engine's C interface. Exit code 0 on success, non-zero otherwise.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "tool_error.h"

namespace {

// CLI11 reports a command it does not know only as "A subcommand is
// required"; this names it.
void checkCommandName(CLI::App &app, int argc, char **argv) {
  if (argc < 2 || argv[1][0] == '-') return;
  for (const CLI::App *command : app.get_subcommands({}))
    if (command->get_name() == argv[1]) return;
  throw CLI::ParseError("unknown command '" + std::string(argv[1]) +
                            "'; the commands are info, dump, import, check and locks",
                        static_cast<int>(CLI::ExitCodes::ExtrasError));
}

}  // namespace

int main(int argc, char **argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app{
      "zamtab: shows, imports and checks the tables of the ZAMTABLE libraries.\n"
      "A TABLE is named by its path without extension (data/people for\n"
      "data/people.db).",
      "zamtab"};
  app.require_subcommand(1, 1);
  zamtab::addInfoCommand(app);
  zamtab::addDumpCommand(app);
  zamtab::addImportCommand(app);
  zamtab::addCheckCommand(app);
  zamtab::addLocksCommand(app);
  try {
    checkCommandName(app, argc, argv);
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return app.exit(error);
  } catch (const zamtab::ToolError &error) {
    std::cout.flush();
    std::cerr << "zamtab: " << error.what() << '\n';
    return error.exitCode();
  } catch (const std::exception &error) {
    std::cout.flush();
    std::cerr << "zamtab: " << error.what() << '\n';
    return zamtab::kExitFailure;
  }
  return zamtab::kExitOk;
}
