// engine_calls.h: the host client's thin layer over the engine's C
// interface: a failed call as an exception that carries the engine's
// result text, a table opened with one record buffer, finding a record by
// its number key, and the name of the session whose lock refused us.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace hosts {

// A call that gave a result other than the one the role needs. what() is
// "DOING: TEXT (CODE)", with the engine's text for the result.
class EngineFailure : public std::runtime_error {
 public:
  EngineFailure(const std::string &doing, int16_t code);
  int16_t code() const { return code_; }

 private:
  int16_t code_;
};

// The engine's text for `code` with the number after it: "Table is busy (118)".
std::string resultText(int16_t code);

// Throws EngineFailure(doing, code) unless `code` is 0.
void require(int16_t code, const std::string &doing);

// The client name of the session whose lock caused this session's last
// refusal (9 or 119); empty when none.
std::string lockHolder();

// A table handle with one record buffer on it. open() gives the engine's
// result and leaves nothing open when it fails; close() (and the
// destructor) closes both, ignoring the result (the connection may be
// gone).
class OpenTable {
 public:
  OpenTable() = default;
  OpenTable(const OpenTable &) = delete;
  OpenTable &operator=(const OpenTable &) = delete;
  ~OpenTable() { close(); }

  int16_t open(const std::string &name);
  void close();
  bool isOpen() const { return table_ != 0; }
  uint16_t table() const { return table_; }
  uint16_t buffer() const { return buffer_; }

 private:
  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
};

// Makes the record whose first (key) field, a number, is `id` current:
// the engine's result of the key search (89 when there is none).
int16_t goToId(const OpenTable &table, double id);

}  // namespace hosts
