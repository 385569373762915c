// inspect_report.h: the engine's inspection reports (te_inspect_table,
// te_inspect_locks, te_inspect_check) held by the tool and freed with
// te_inspect_free however a command ends.
#pragma once

#include <memory>
#include <string>

#include "engine_session.h"
#include "tabengine.h"

namespace zamtab {

struct InspectFree {
  void operator()(const void *report) const { te_inspect_free(report); }
};

template <class View>
using InspectReport = std::unique_ptr<View, InspectFree>;

// Runs `inspect(name, &view)` and gives its report. Throws ToolError
// "<table>: <engine text>" when the engine refuses.
template <class View, class Inspect>
InspectReport<View> inspectTable(const std::string &table, Inspect inspect) {
  View *view = nullptr;
  checkEngine(inspect(table.c_str(), &view), table);
  return InspectReport<View>(view);
}

}  // namespace zamtab
