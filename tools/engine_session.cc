// engine_session.cc: the engine session and open tables of the tool.
#include "engine_session.h"

#include "engine_text.h"
#include "lock_report.h"
#include "tabengine.h"
#include "tool_error.h"

namespace zamtab {

namespace {

// "; open in session KEEPER" (the live sessions with the table open), ""
// when the registry names none or cannot be read.
std::string openBy(const std::string &table) {
  std::string names;
  size_t count = 0;
  try {
    for (const SessionEntry &entry : readLockRegistry(table).sessions) {
      // Entries whose holder is no longer alive are skipped and not counted, so a registry with
      // only such entries gives "".
      if (!entry.holder.alive) continue;
      names += (names.empty() ? "" : ", ") + entry.holder.client;
      ++count;
    }
  } catch (const ToolError &) {
    // The names are an extra to an engine error already being reported, so a registry that cannot
    // be read must not replace that error with its own.
    return "";
  }
  if (count == 0) return "";
  return (count == 1 ? "; open in session " : "; open in sessions ") + names;
}

}  // namespace

bool meansInUse(int16_t code) {
  return code == TE_ERR_RECORD_LOCKED || code == TE_ERR_SHARING_VIOLATION ||
         code == TE_ERR_TABLE_IS_OPEN || code == TE_ERR_TABLE_BUSY || code == TE_ERR_TABLE_LOCKED;
}

void checkEngine(int16_t code, const std::string &subject, const std::string &table) {
  if (code == 0) return;
  if (!meansInUse(code)) throw ToolError(subject, engineText(code));
  std::string detail = engineText(code);
  // The locked codes already get their holder from engineText; only these two need the registry to
  // say who is in the way.
  if (!table.empty() && (code == TE_ERR_TABLE_IS_OPEN || code == TE_ERR_SHARING_VIOLATION))
    detail += openBy(table);
  throw ToolError(subject, detail, kExitInUse);
}

EngineSession::EngineSession() {
  checkEngine(te_session_start(kClientName, TE_SHARE_SHARED), "engine session");
}

EngineSession::~EngineSession() {
  // The result is dropped because checkEngine could throw, and a destructor must not.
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
  // The name goes in twice, as subject and as table; without the second, the message would not
  // list the sessions that have it open.
  checkEngine(result, name, name);
  const int16_t opened = te_buffer_open(table_, &buffer_);
  if (opened != 0) {
    // A constructor that throws never gets its destructor run, so the table opened above has to be
    // closed here by hand.
    te_table_close(table_);
    checkEngine(opened, name);
  }
}

OpenTable::~OpenTable() {
  // The reverse of the order of opening: the buffer belongs to the table, so it goes first.
  te_buffer_close(buffer_);
  te_table_close(table_);
}

int32_t OpenTable::recordCount() const {
  int32_t count = 0;
  checkEngine(te_record_count(table_, &count), name_);
  return count;
}

}  // namespace zamtab
