// text_input.h: reading a caller's NUL-terminated text without reading past
// a limit, so an unterminated or over-long text never runs far.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace te {

// The text at `text` when it is not null and holds at most maxLength
// characters before its NUL; otherwise nothing. Reads at most maxLength + 1
// bytes.
std::optional<std::string> boundedText(const char *text, size_t maxLength);

}  // namespace te
