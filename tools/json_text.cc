// json_text.cc: JSON string escaping.
#include "json_text.h"

#include <cstdio>

namespace zamtab {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when the bytes
// there are no valid sequence (overlong forms and surrogates included).
size_t utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  // The range allowed for the second byte; some lead bytes narrow it below, while later bytes may
  // take all of 0x80..0xBF.
  unsigned char low = 0x80, high = 0xBF;
  // 0x80..0xBF are continuation bytes without a lead, and 0xC0 and 0xC1 could only begin overlong
  // forms, so they end in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80..9F would be overlong, and ED A0..BF would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 80..8F would be overlong, and F4 90 and above would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test also keeps the reads below
  // inside the text.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

void appendEscape(std::string &out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    }
  }
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(text, i);
      const bool c1Control =
          length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (length == 0 || c1Control) {
        appendEscape(out, c1Control ? static_cast<unsigned char>(text[i + 1]) : c);
        i += c1Control ? 2 : 1;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F)
      appendEscape(out, c);
    else
      out.push_back(static_cast<char>(c));
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace zamtab

namespace zamtab {

// The other member functions all end here. The name is escaped but the value goes in as it is, and
// a name given twice is written twice.
JsonObject &JsonObject::raw(std::string_view name, std::string_view json) {
  if (!members_.empty()) members_ += ", ";
  members_ += jsonString(name);
  members_ += ": ";
  members_ += json;
  return *this;
}

JsonObject &JsonObject::text(std::string_view name, std::string_view value) {
  return raw(name, jsonString(value));
}

JsonObject &JsonObject::number(std::string_view name, int64_t value) {
  return raw(name, std::to_string(value));
}

JsonObject &JsonObject::boolean(std::string_view name, bool value) {
  return raw(name, value ? "true" : "false");
}

JsonObject &JsonObject::null(std::string_view name) {
  return raw(name, "null");
}

std::string jsonArray(const std::vector<std::string> &values) {
  std::string out = "[";
  // The separator goes before each value but the first, so an empty list gives [].
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  return out + "]";
}

std::string jsonStrings(const std::vector<std::string> &texts) {
  std::vector<std::string> values;
  for (const std::string &text : texts) values.push_back(jsonString(text));
  return jsonArray(values);
}

}  // namespace zamtab
