// report_format.cc: the --format option of info, locks and check.
#include "report_format.h"

#include <CLI/CLI.hpp>

namespace zamtab {

void addReportFormat(CLI::App &command, std::string &format) {
  command
      .add_option("--format", format,
                  "text (for people; the default) or json (one JSON object on standard output)")
      ->check(CLI::IsMember({"text", "json"}));
}

}  // namespace zamtab
