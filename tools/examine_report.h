// examine_report.h: the engine's examination reports (te_examine_table,
// te_examine_locks, te_examine_check) held by the tool and freed with
// te_examine_free however a command ends.
#pragma once

#include <memory>
#include <string>

#include "engine_session.h"
#include "tabengine.h"

namespace zamtab {

struct ExamineFree {
  void operator()(const void *report) const { te_examine_free(report); }
};

template <class View>
using ExamineReport = std::unique_ptr<View, ExamineFree>;

// Runs `examine(name, &view)` and gives its report. Throws ToolError
// "<table>: <engine text>" when the engine refuses.
template <class View, class Examine>
ExamineReport<View> examineTable(const std::string &table, Examine examine) {
  View *view = nullptr;
  checkEngine(examine(table.c_str(), &view), table);
  return ExamineReport<View>(view);
}

}  // namespace zamtab
