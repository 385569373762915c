// json_text.h: texts as JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace zamtab {

// `text` as a quoted JSON string. Control characters, quotes and
// backslashes are escaped; bytes that are not valid UTF-8 are taken as
// Latin-1 characters (\u00XX), so the result is always valid JSON.
std::string jsonString(std::string_view text);

}  // namespace zamtab
