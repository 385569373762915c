// scripted_engine.h: a table engine for the library's tests.
//
// While a ScriptedEngine lives it is the library's engine binding. It
// records every call with its arguments as text, answers each with a
// scripted reply (result code and output values) and, for the fault
// loops, can fail the n-th call. Unscripted calls succeed with the default
// outputs below.
//
// A call is recorded as "<ordinal>(<arg>,<arg>,...)": integers in
// decimal, doubles with %g, texts as they are, null pointers as "null",
// output pointers as "&", arrays of field numbers as "[1,2]", blob bytes
// written (94) as their text with \0 and \xHH for other bytes. Examples:
// "84(USER1,2)", "8(ORDERS,&,0,1)", "42(ORDERS,1,[5],2)", "67(1,3)".
//
// Default outputs of a successful call: table handle 1 (8), record buffer
// 2 (19), record lock 3 (69), blob handle 4 (88, 89); counts, flags,
// numbers, sizes and index numbers 0; get alpha ""; date encode (45)
// gives year * 10000 + month * 100 + day and date decode (44) splits such
// a number back. A Reply's fields override them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_binding.h"

namespace zt::testing {

// The answer to one engine call.
struct Reply {
  int16_t result = 0;
  // Output values, used where the operation has such an output:
  std::optional<int32_t> value;     // handle, count, flag, record number, date, size, index number
  std::optional<double> number;     // get number (31)
  std::optional<std::string> text;  // get alpha (33), lock holder (76), blob read (93),
                                    // memo head (95), describe's field name (80)
  std::optional<int16_t> parts[3];  // date decode (44): month, day, year
};

// A failure with `result` and no outputs.
inline Reply fail(int16_t result) {
  Reply reply;
  reply.result = result;
  return reply;
}
// A success whose output value is `value`.
inline Reply withValue(int32_t value, int16_t result = 0) {
  Reply reply;
  reply.result = result;
  reply.value = value;
  return reply;
}
// A success whose output text is `text`.
inline Reply withText(std::string text, int16_t result = 0) {
  Reply reply;
  reply.result = result;
  reply.text = std::move(text);
  return reply;
}

class ScriptedEngine {
 public:
  ScriptedEngine();   // binds itself as the library's engine
  ~ScriptedEngine();  // restores the previous binding
  ScriptedEngine(const ScriptedEngine &) = delete;
  ScriptedEngine &operator=(const ScriptedEngine &) = delete;

  // Queues a reply for the next call of `op` (replies of one op are used
  // in the order queued).
  void on(EngineOp op, Reply reply);
  void on(int ordinal, Reply reply) { on(static_cast<EngineOp>(ordinal), std::move(reply)); }
  // Sets the reply of every call of `op` that finds no queued reply.
  void always(EngineOp op, Reply reply);
  void always(int ordinal, Reply reply) {
    always(static_cast<EngineOp>(ordinal), std::move(reply));
  }
  // Makes the n-th call (from 1, counted since the last clear) fail with
  // `result`, whatever is scripted; 0 switches it off.
  void failCall(size_t n, int16_t result);

  // The calls made since the last clear.
  const std::vector<std::string> &calls() const { return calls_; }
  std::vector<int> ordinals() const;
  size_t callCount() const { return calls_.size(); }
  // Forgets the recorded calls (scripted replies stay).
  void clearCalls();
  // Forgets calls and every scripted reply.
  void reset();

  // Used by the binding's functions.
  static ScriptedEngine &active();
  Reply answer(EngineOp op, std::string call);

 private:
  const EngineBinding *previous_;
  std::vector<std::string> calls_;
  std::vector<int> ordinals_;
  std::map<EngineOp, std::deque<Reply>> queued_;
  std::map<EngineOp, Reply> always_;
  size_t failAt_ = 0;
  int16_t failResult_ = 0;
};

}  // namespace zt::testing
