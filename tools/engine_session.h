// engine_session.h: the tool's engine session and open tables, closed
// again however a command ends, and the check that turns an engine result
// into a ToolError.
#pragma once

#include <cstdint>
#include <string>

namespace zamtab {

// Throws ToolError "<subject>: <engine text>" when `code` is not 0.
void checkEngine(int16_t code, const std::string &subject);

// A shared engine session under the client name "zamtab", ended when the
// object goes.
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
