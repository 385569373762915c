// plain_text.h: two small text helpers the commands share: folding case as
// the engine does when it compares field names and case-insensitive
// indexes (ASCII letters only), and dropping blanks around a text.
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

}  // namespace zamtab
