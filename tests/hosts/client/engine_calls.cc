// engine_calls.cc: the host client's thin layer over the engine.
#include "engine_calls.h"

#include "tabengine.h"

namespace hosts {

EngineFailure::EngineFailure(const std::string &doing, int16_t code)
    : std::runtime_error(doing + ": " + resultText(code)), code_(code) {}

std::string resultText(int16_t code) {
  return std::string(te_result_text(code)) + " (" + std::to_string(code) + ")";
}

// For steps a role cannot go on without; where a refusal is itself an answer, as in runTry, the
// caller keeps the code instead.
void require(int16_t code, const std::string &doing) {
  if (code != TE_OK) throw EngineFailure(doing, code);
}

std::string lockHolder() {
  char name[TE_MAX_CLIENT_LENGTH + 1] = "";
  // A failed lookup looks the same as no holder: both give an empty name.
  if (te_lock_holder(sizeof name, name) != TE_OK) return "";
  return name;
}

int16_t OpenTable::open(const std::string &name) {
  close();
  uint16_t table = 0;
  int16_t code = te_table_open(name.c_str(), &table, TE_OPEN_PRIMARY_ORDER, TE_SAVE_EVERY_CHANGE);
  if (code != TE_OK) return code;
  uint16_t buffer = 0;
  code = te_buffer_open(table, &buffer);
  if (code != TE_OK) {
    // The handle is still only in a local here, so close() would not find it; the members are set
    // once both opens have succeeded.
    te_table_close(table);
    return code;
  }
  table_ = table;
  buffer_ = buffer;
  return TE_OK;
}

void OpenTable::close() {
  if (table_ != 0) te_table_close(table_);  // closes the buffer with it
  // Zeroing the handles makes a second close harmless, as when the destructor follows an explicit
  // close().
  table_ = 0;
  buffer_ = 0;
}

// This overwrites the table's one buffer, so values put there earlier are lost.
int16_t goToId(const OpenTable &table, double id) {
  int16_t code = te_buffer_empty(table.buffer());
  if (code == TE_OK) code = te_put_number(table.buffer(), 1, id);
  if (code == TE_OK) code = te_search_key(table.table(), table.buffer(), 1, TE_SEARCH_FIRST);
  return code;
}

}  // namespace hosts
