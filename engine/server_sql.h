// server_sql.h: the engine's SQL as the server takes it: its `?`
// placeholders numbered `$1`, `$2`, ... as PostgreSQL writes them, and
// lists of values as the server's array text, bound as one parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace te {

// The server's text for an array of numbers ("{1,-2,3}") or of flags
// ("{t,f}"), "{}" when empty: a statement takes it as one text parameter
// cast to bigint[] or boolean[]. Never throws but for want of memory.
std::string serverArray(const std::vector<int64_t> &numbers);
std::string serverArray(const std::vector<bool> &flags);

// The position just past the quoted text ('...' or "...", a doubled quote
// inside standing for one) or comment (-- to the line's end, /* ... */)
// that starts at `at` in `sql`, or `at` itself when none starts there. An
// unclosed one runs to the end. Never throws.
size_t skipQuotedOrComment(std::string_view sql, size_t at);

// SQL for the server with the number of parameters it takes.
struct ServerSql {
  std::string text;
  int parameters = 0;
};

// Turns each `?` of `sql` into `$n` (n counting from 1, or the number
// written after it, as in `?3`), outside quoted text ('...'), quoted names
// ("...") and comments (-- to the line's end, /* ... */), which stay as
// they are. `parameters` is the highest number used. Never throws but for
// want of memory.
ServerSql numberedPlaceholders(std::string_view sql);

}  // namespace te
