// report_format.h: the --format option of the commands that report on a
// table (info, locks, check): text for people (the default) or json for
// programs.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zamtab {

// Adds `--format text|json` to `command`, stored in `format`.
void addReportFormat(CLI::App &command, std::string &format);

inline bool wantsJson(const std::string &format) {
  return format == "json";
}

}  // namespace zamtab
