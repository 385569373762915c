// plain_text.cc: making texts from files safe for a terminal.
#include "plain_text.h"

#include <cstdio>

namespace zamtab {
namespace {

// Calls `control(code)` for each control character of `text` (C1 ones by
// their code point) and `plain(c)` for every other byte.
template <class Control, class Plain>
void eachByte(std::string_view text, Control control, Plain plain) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
    if (!isControlByte(c, next)) {
      plain(text[i]);
    } else if (c == 0xC2) {
      control(next);
      ++i;
    } else {
      control(c);
    }
  }
}

}  // namespace

std::string escapeControls(std::string_view text, bool keepLines) {
  std::string escaped;
  eachByte(
      text,
      [&](unsigned code) {
        if (keepLines && (code == '\n' || code == '\r' || code == '\t')) {
          escaped += static_cast<char>(code);
        } else if (code == '\n') {
          escaped += "\\n";
        } else if (code == '\t') {
          escaped += "\\t";
        } else if (code == '\r') {
          escaped += "\\r";
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, code < 0x80 ? "\\x%02x" : "\\u%04x", code);
          escaped += hex;
        }
      },
      [&](char c) { escaped += c; });
  return escaped;
}

std::string blankControls(std::string_view text) {
  std::string blanked;
  eachByte(
      text, [&](unsigned) { blanked += ' '; }, [&](char c) { blanked += c; });
  return blanked;
}

}  // namespace zamtab
