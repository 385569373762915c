// commands.h: the commands of zamtab. Each adds its subcommand, with its
// options and help, to the application; the subcommand's callback does the
// work and throws ToolError when it fails.
#pragma once

namespace CLI {
class App;
}

namespace zamtab {

void addInfoCommand(CLI::App &app);    // info TABLE
void addDumpCommand(CLI::App &app);    // dump TABLE [--from N] [--count M] [--format F]
void addImportCommand(CLI::App &app);  // import TABLE FILE.csv [--create LIST --key N]
void addCheckCommand(CLI::App &app);   // check TABLE [--repair]
void addLocksCommand(CLI::App &app);   // locks TABLE [--all]
void addTableCommands(CLI::App &app);  // copy SOURCE DESTINATION, rename OLD NEW, delete TABLE
void addSqlCommand(CLI::App &app);     // sql TABLE "SELECT ..." [--format F]

}  // namespace zamtab
