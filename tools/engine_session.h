// engine_session.h: the tool's engine session and open tables, closed
// again however a command ends, and the check that turns an engine result
// into a ToolError.
#pragma once

#include <cstdint>
#include <string>

namespace zamtab {

// Whether `code` says that another session holds the table (it has it
// open where that stands in the way, or locked, or is busy writing).
bool meansInUse(int16_t code);

// Throws ToolError "<subject>: <engine text>" when `code` is not 0, with
// exit code 3 when it means the table is in use (kExitInUse). Given the
// table, a refusal for a table open elsewhere names the sessions that
// have it open.
void checkEngine(int16_t code, const std::string &subject, const std::string &table = "");

// The client name of the tool's engine sessions.
inline constexpr const char kClientName[] = "zamtab";

// A shared engine session under the client name kClientName, ended when
// the object goes.
class EngineSession {
 public:
  EngineSession();
  ~EngineSession();
  EngineSession(const EngineSession &) = delete;
  EngineSession &operator=(const EngineSession &) = delete;
};

// Whether table `name` exists (needs a session).
bool tableExists(const std::string &name);

// A table opened in the order of index `indexNo`, with one record buffer;
// both closed when the object goes. Needs a session for its whole life.
class OpenTable {
 public:
  // Throws ToolError naming the table when the engine refuses the open
  // (for a damaged primary index stamp it also names the repair).
  OpenTable(const std::string &name, int16_t indexNo);
  ~OpenTable();
  OpenTable(const OpenTable &) = delete;
  OpenTable &operator=(const OpenTable &) = delete;

  const std::string &name() const { return name_; }
  uint16_t handle() const { return table_; }
  uint16_t buffer() const { return buffer_; }
  int32_t recordCount() const;

 private:
  std::string name_;
  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
};

}  // namespace zamtab
