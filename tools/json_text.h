// json_text.h: texts as JSON strings, and the small JSON documents of
// `info`, `locks` and `check --format json`, built member by member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zamtab {

// `text` as a quoted JSON string. Control characters (C1 included), quotes
// and backslashes are escaped; bytes that are not valid UTF-8 are taken as
// Latin-1 characters (\u00XX), so the result is always valid JSON.
std::string jsonString(std::string_view text);

// A JSON object written member by member: {"a": 1, "b": "x"}.
class JsonObject {
 public:
  JsonObject &text(std::string_view name, std::string_view value);
  JsonObject &number(std::string_view name, int64_t value);
  JsonObject &boolean(std::string_view name, bool value);
  JsonObject &null(std::string_view name);
  // `json` is already JSON (an object, an array).
  JsonObject &raw(std::string_view name, std::string_view json);
  std::string str() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

// A JSON array of values that are already JSON.
std::string jsonArray(const std::vector<std::string> &values);
// A JSON array of strings.
std::string jsonStrings(const std::vector<std::string> &texts);

}  // namespace zamtab
