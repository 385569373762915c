// picker.h: the benchmarks' small deterministic random sequence, so that
// every run reads and writes the same records.
#pragma once

#include <cstdint>

// Numbers 1..limit (xorshift), a different sequence per seed; seed 0 is
// the sequence of the single-process benchmarks.
class Picker {
 public:
  explicit Picker(uint64_t seed = 0) : state_(seed * 2654435761u + 88172645463325252ull) {}
  int64_t next(int64_t limit) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<int64_t>(state_ % static_cast<uint64_t>(limit)) + 1;
  }

 private:
  uint64_t state_;
};
