// output.h: where a command's output goes and the check that it got
// there: standard output, or the file an --output option names ("-" is
// standard output). A write that fails (a full disk, a closed pipe) makes
// the command fail, however much was written.
#pragma once

#include <string>

namespace zamtab {

// Sends standard output to `path` from now on (created or emptied); "-"
// leaves it as it is. Throws ToolError naming the file.
void redirectOutput(const std::string &path);

// Throws ToolError "standard output: ..." when writing to it has failed.
void checkOutput();

// Flushes standard output and checks it (at the end of every command).
void finishOutput();

// Whether standard output is a terminal.
bool outputIsTerminal();

}  // namespace zamtab
