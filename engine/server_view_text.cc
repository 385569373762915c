// server_view_text.cc: the engine's texts as the server's `records` view
// shows them, and back.
#include "server_view_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "server_sql.h"

namespace te {

namespace {

// The first character of the private-use block that stands for bytes.
constexpr uint32_t kByteCharacters = 0x10FF00;

// A text of ASCII characters alone (no NUL).
constexpr const char *kAsciiPattern = "^[\\x01-\\x7f]*$";

// UTF-8 as the server takes it, a byte per character (as the engine's
// texts are kept there): a regular expression over the characters
// U+0001..U+00FF. The characters that stand for bytes (F4 8F BC..BF ..)
// are left out, so that a text holding one is shown byte by byte.
constexpr const char *kUtf8Pattern =
    "^(?:[\\x01-\\x7f]|[\\xc2-\\xdf][\\x80-\\xbf]|\\xe0[\\xa0-\\xbf][\\x80-\\xbf]"
    "|[\\xe1-\\xec\\xee\\xef][\\x80-\\xbf]{2}|\\xed[\\x80-\\x9f][\\x80-\\xbf]"
    "|\\xf0[\\x90-\\xbf][\\x80-\\xbf]{2}|[\\xf1-\\xf3][\\x80-\\xbf]{3}"
    "|\\xf4[\\x80-\\x8e][\\x80-\\xbf]{2}|\\xf4\\x8f[\\x80-\\xbb][\\x80-\\xbf])*$";

// `text` as an SQL escape string literal (E'...'): its backslashes
// doubled.
std::string escapeLiteral(const std::string &text) {
  std::string literal = "E'";
  for (char c : text) literal += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return literal + "'";
}

// An escape string literal of the characters first..last, each written as
// a Unicode escape.
std::string characterRange(uint32_t first, uint32_t last) {
  std::string literal = "E'";
  for (uint32_t c = first; c <= last; ++c) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(c));
    literal += escape;
  }
  return literal + "'";
}

// The code point of the UTF-8 character at `at` in `bytes` and its length,
// nothing when none starts there (as the server checks UTF-8: no overlong
// forms, no surrogates, nothing past U+10FFFF).
struct Decoded {
  uint32_t point;
  size_t length;
};
std::optional<Decoded> utf8At(const std::string &bytes, size_t at) {
  auto byte = [&](size_t i) -> unsigned {
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0;
  };
  auto follows = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  const unsigned lead = byte(0);
  if (lead >= 0x01 && lead <= 0x7F) return Decoded{lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF && follows(1))
    return Decoded{(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (follows(1, low, high) && follows(2))
      return Decoded{(lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (follows(1, low, high) && follows(2) && follows(3))
      return Decoded{
          (lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
          4};
  }
  return std::nullopt;
}

// The code points `bytes` spells as the view shows it: its characters
// when it is UTF-8 and holds none of the byte characters, else its bytes
// with those above 127 as byte characters.
std::u32string shownPoints(const std::string &bytes) {
  std::u32string points;
  for (size_t at = 0; at < bytes.size();) {
    std::optional<Decoded> next = utf8At(bytes, at);
    if (!next || next->point >= kByteCharacters) {
      points.clear();
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        points += b < 0x80 ? char32_t(b) : char32_t(kByteCharacters + b);
      }
      return points;
    }
    points += char32_t(next->point);
    at += next->length;
  }
  return points;
}

// Appends code point `point` to `out` in UTF-8.
void appendUtf8(std::string &out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::string shownServerText(const std::string &text) {
  return "CASE WHEN " + text + " ~ " + escapeLiteral(kAsciiPattern) + " THEN " + text + " WHEN " +
         text + " ~ " + escapeLiteral(kUtf8Pattern) + " THEN convert_from(convert_to(" + text +
         ", 'LATIN1'), 'UTF8') ELSE translate(" + text + ", " + characterRange(0x80, 0xFF) + ", " +
         characterRange(kByteCharacters + 0x80, kByteCharacters + 0xFF) + ") END";
}

std::string shownServerBytes(const std::string &bytes) {
  // A byte per character: at once when no byte is NUL, else byte by byte,
  // each NUL as its byte character.
  const std::string nul = "decode('00', 'hex')";
  const std::string byteByByte =
      "(SELECT string_agg(CASE get_byte(" + bytes + ", i) WHEN 0 THEN " +
      characterRange(kByteCharacters, kByteCharacters) + " ELSE chr(get_byte(" + bytes +
      ", i)) END, '' ORDER BY i) FROM generate_series(0, length(" + bytes + ") - 1) AS i)";
  return shownServerText("CASE WHEN position(" + nul + " IN " + bytes + ") = 0 THEN convert_from(" +
                         bytes + ", 'LATIN1') ELSE " + byteByByte + " END");
}

std::string shownServerIdentifier(const std::string &name) {
  std::string quoted = "U&\"";
  for (char32_t point : shownPoints(name)) {
    if (point == '"') {
      quoted += "\"\"";
    } else if (point == '\\') {
      quoted += "\\\\";
    } else if (point >= 0x20 && point < 0x7F) {
      quoted += static_cast<char>(point);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\+%06X", static_cast<unsigned>(point));
      quoted += escape;
    }
  }
  return quoted + "\"";
}

std::string statementForShownTexts(const std::string &sql) {
  std::string out;
  out.reserve(sql.size());
  for (size_t at = 0; at < sql.size();) {
    const size_t end = skipQuotedOrComment(sql, at);
    if (end == at) {
      out += sql[at++];
      continue;
    }
    const std::string piece = sql.substr(at, end - at);
    at = end;
    if (piece[0] != '\'' && piece[0] != '"') {
      out += piece;
      continue;
    }
    // The quotes and the doubled quotes inside are ASCII: they stay.
    for (char32_t point : shownPoints(piece)) appendUtf8(out, point);
  }
  return out;
}

std::string bytesOfShownText(const std::string &shown) {
  std::string bytes;
  bytes.reserve(shown.size());
  for (size_t at = 0; at < shown.size(); ++at) {
    // U+10FF00..U+10FFFF: F4 8F BC..BF 80..BF.
    if (at + 3 < shown.size() && static_cast<unsigned char>(shown[at]) == 0xF4 &&
        static_cast<unsigned char>(shown[at + 1]) == 0x8F &&
        (static_cast<unsigned char>(shown[at + 2]) & 0xFC) == 0xBC &&
        (static_cast<unsigned char>(shown[at + 3]) & 0xC0) == 0x80) {
      bytes += static_cast<char>((shown[at + 2] & 0x03) << 6 | (shown[at + 3] & 0x3F));
      at += 3;
      continue;
    }
    bytes += shown[at];
  }
  return bytes;
}

}  // namespace te
