// plain_text.h: small text helpers the commands share: folding case as
// the engine does when it compares field names and case-insensitive
// indexes (ASCII letters only), dropping blanks around a text, and
// making a text from a file safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zamtab {

// `text` with the ASCII capitals A..Z made small; other bytes unchanged.
inline std::string foldAsciiCase(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// `text` without the blanks and tabs at its start and end.
inline std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether `c` is the first byte of a control character: C0 (below 0x20),
// DEL, or the lead byte 0xC2 of a C1 control (U+0080..U+009F) when
// `next` is its second byte.
inline bool isControlByte(unsigned char c, unsigned char next) {
  return c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F);
}

// `text` with every control character (C0, DEL, C1) written as a visible
// escape ("\x1b", "\n"), so that bytes from a file never reach a terminal
// as control characters; other bytes unchanged. keepLines leaves line
// breaks and tabs as they are.
std::string escapeControls(std::string_view text, bool keepLines = false);

// `text` with every control character replaced by one blank, so that it
// stays on one line.
std::string blankControls(std::string_view text);

}  // namespace zamtab
