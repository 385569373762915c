// zamtab.cc: the zamtab command-line tool: shows what is in a table and
// who holds which lock, imports CSV files and checks tables, on the table
// engine's C interface. Exit code 0 on success, non-zero otherwise.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "tool_error.h"

int main(int argc, char **argv) {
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
