// engine_error.h: how an operation stops with a result code, and the guard
// at the C boundary that turns every failure inside into one.
#pragma once

#include <cstdint>
#include <new>

#include "engine_turn.h"
#include "result_codes.h"
#include "sqlite_util.h"

namespace te {

// Thrown by a helper to end the current operation with `code`.
struct EngineError {
  int16_t code;
};

[[noreturn]] inline void fail(int16_t code) {
  throw EngineError{code};
}

// Runs one operation's body and gives its result code. A helper's
// EngineError gives its code, an SQLite failure its mapped code, a refused
// allocation 40 and anything else 126, so no failure leaves the engine as
// an exception. It runs in the engine's turn (engine_turn.h).
template <class Body>
int16_t guarded(Body &&body) noexcept {
  EngineTurn turn;
  try {
    return body();
  } catch (const EngineError &error) {
    return error.code;
  } catch (const SqlError &error) {
    return error.result();
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  } catch (...) {
    return kSystemError;
  }
}

}  // namespace te
