// engine_session.cc: the engine session and open tables of the tool.
#include "engine_session.h"

#include "engine_text.h"
#include "tabengine.h"
#include "tool_error.h"

namespace zamtab {

void checkEngine(int16_t code, const std::string &subject) {
  if (code != 0) throw ToolError(subject, engineText(code));
}

EngineSession::EngineSession() {
  checkEngine(te_session_start("zamtab", TE_SHARE_SHARED), "engine session");
}

EngineSession::~EngineSession() {
  te_session_end();
}

bool tableExists(const std::string &name) {
  int16_t exists = 0;
  checkEngine(te_table_exists(name.c_str(), &exists), name);
  return exists != 0;
}

OpenTable::OpenTable(const std::string &name, int16_t indexNo) : name_(name) {
  const int16_t result = te_table_open(name.c_str(), &table_, indexNo, 0);
  if (result == TE_ERR_PRIMARY_INDEX_CORRUPTED || result == TE_ERR_PRIMARY_INDEX_OUT_OF_DATE)
    throw ToolError(name, engineText(result) + "; `zamtab check --repair` rebuilds it");
  checkEngine(result, name);
  const int16_t opened = te_buffer_open(table_, &buffer_);
  if (opened != 0) {
    te_table_close(table_);
    checkEngine(opened, name);
  }
}

OpenTable::~OpenTable() {
  te_buffer_close(buffer_);
  te_table_close(table_);
}

int32_t OpenTable::recordCount() const {
  int32_t count = 0;
  checkEngine(te_record_count(table_, &count), name_);
  return count;
}

}  // namespace zamtab
