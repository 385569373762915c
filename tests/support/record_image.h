// record_image.h: record images for the record tests: a byte image laid
// out by a table's type strings, with typed access to its fields, and
// memo texts from ZAMALLOC.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "record_layout.h"
#include "zamshare.h"

namespace zt::testing {

// A record image of a table's layout, with typed access to its fields
// (numbered from 1).
class Image {
 public:
  explicit Image(const std::vector<FieldLayout> &layout) : layout_(layout) {
    size_t size = 0;
    for (const FieldLayout &field : layout) size += field.size;
    bytes_.assign(size, 0);
  }
  void *data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  unsigned char *at(int field) { return bytes_.data() + layout_[field - 1].offset; }
  const FieldLayout &field(int number) const { return layout_[number - 1]; }

  void setText(int field, const std::string &text) {
    std::memset(at(field), 0, layout_[field - 1].width + 1);
    std::memcpy(at(field), text.data(), text.size());
  }
  std::string text(int field) { return reinterpret_cast<const char *>(at(field)); }
  void setShort(int field, int16_t value) { std::memcpy(at(field), &value, 2); }
  int16_t shortAt(int field, size_t plus = 0) {
    int16_t value;
    std::memcpy(&value, at(field) + plus, 2);
    return value;
  }
  void setNumber(int field, double value) { std::memcpy(at(field), &value, 8); }
  double number(int field) {
    double value;
    std::memcpy(&value, at(field), 8);
    return value;
  }
  // The three words of a date field, in image order.
  void setDate(int field, int16_t first, int16_t second, int16_t year) {
    setShort(field, first);
    std::memcpy(at(field) + 2, &second, 2);
    std::memcpy(at(field) + 4, &year, 2);
  }
  std::vector<int16_t> date(int field) {
    return {shortAt(field), shortAt(field, 2), shortAt(field, 4)};
  }
  void setMemo(int field, char *text) { setMemoText(bytes_.data(), layout_[field - 1], text); }
  char *memo(int field) { return memoText(bytes_.data(), layout_[field - 1]); }

 private:
  std::vector<FieldLayout> layout_;
  std::vector<unsigned char> bytes_;
};

// A ZAMALLOC block holding `text` and its NUL; the caller owns it.
inline char *memoBlock(const std::string &text) {
  char *block = static_cast<char *>(ZAMALLOC(static_cast<int16_t>(text.size() + 1)));
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

// True when `block` is still a live ZAMALLOC block; releases it then.
// A block released already is left alone (ZAMFREE only reports it).
inline bool releaseIfLive(void *block) {
  return ZAMFREE(block) == 0;
}

}  // namespace zt::testing
