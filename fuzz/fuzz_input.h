// fuzz_input.h: reading a fuzzer's input bytes as the values a target
// needs. Every read succeeds: once the bytes run out, numbers read as 0,
// texts as empty, so any input decodes to some run of the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return used_ >= size_; }
  size_t left() const { return size_ - used_; }

  // Numbers are little-endian. Each byte is read in its own statement: the
  // order in which a compiler evaluates the operands of one expression is
  // its own, and an input must decode alike in every build.
  uint8_t u8() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t u16() {
    uint16_t low = u8();
    uint16_t high = u8();
    return static_cast<uint16_t>(low | high << 8);
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    uint32_t low = u16();
    uint32_t high = u16();
    return low | high << 16;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    uint64_t low = u32();
    uint64_t high = u32();
    uint64_t bits = low | high << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  bool flag() { return u8() & 1; }
  // A number from 0 to below `bound` (bound > 0).
  uint32_t below(uint32_t bound) { return bound <= 256 ? u8() % bound : u32() % bound; }

  // Up to `count` raw bytes (fewer when the input runs out).
  std::string bytes(size_t count) {
    size_t taken = count < left() ? count : left();
    std::string out(reinterpret_cast<const char *>(data_ + used_), taken);
    used_ += taken;
    return out;
  }
  // A text of 0 to maxLength bytes: its length byte, then its bytes.
  std::string text(size_t maxLength) { return bytes(u8() % (maxLength + 1)); }
  // A text of up to maxLength bytes, length read as a 16-bit number.
  std::string longText(size_t maxLength) { return bytes(u16() % (maxLength + 1)); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

// `text` up to its first NUL: what a C function sees of it.
inline std::string beforeNul(const std::string &text) {
  return std::string(text.c_str());
}

}  // namespace fuzz
