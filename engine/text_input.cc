// text_input.cc: bounded reading of callers' texts.
#include "text_input.h"

#include <cstring>

namespace te {

std::optional<std::string> boundedText(const char *text, size_t maxLength) {
  if (!text) return std::nullopt;
  size_t length = strnlen(text, maxLength + 1);
  if (length > maxLength) return std::nullopt;
  return std::string(text, length);
}

}  // namespace te
