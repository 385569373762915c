// server_sql.cc: numbering the engine's `?` placeholders for the server, and
// lists of values in its array text.
#include "server_sql.h"

#include <algorithm>

namespace te {

namespace {
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

size_t skipQuotedOrComment(std::string_view sql, size_t at) {
  char c = sql[at];
  if (c == '\'' || c == '"') {
    // A doubled quote inside stands for one quote and does not close it.
    size_t end = sql.find(c, at + 1);
    // In 'it''s' the first quote found is followed by another, so the search resumes behind the
    // pair and ends at the last quote. A quote that is the final character of `sql` has no
    // neighbour to compare and closes the text.
    while (end != std::string_view::npos && end + 1 < sql.size() && sql[end + 1] == c)
      end = sql.find(c, end + 2);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (c == '-' && at + 1 < sql.size() && sql[at + 1] == '-') {
    size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (c == '/' && at + 1 < sql.size() && sql[at + 1] == '*') {
    size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

namespace {
// "{a,b,...}" with each item written by `show`.
template <class List, class Show>
std::string arrayText(const List &items, Show show) {
  std::string text = "{";
  // Items are taken by value because std::vector<bool> hands out proxies, not references to bool.
  for (auto item : items) {
    if (text.size() > 1) text += ',';
    text += show(item);
  }
  return text + "}";
}
}  // namespace

std::string serverArray(const std::vector<int64_t> &numbers) {
  return arrayText(numbers, [](int64_t n) { return std::to_string(n); });
}

std::string serverArray(const std::vector<bool> &flags) {
  return arrayText(flags, [](bool flag) { return std::string(flag ? "t" : "f"); });
}

ServerSql numberedPlaceholders(std::string_view sql) {
  ServerSql out;
  out.text.reserve(sql.size() + 8);
  int counted = 0;
  size_t at = 0;
  while (at < sql.size()) {
    size_t skipped = skipQuotedOrComment(sql, at);
    if (skipped != at) {
      out.text.append(sql.substr(at, skipped - at));
      at = skipped;
      continue;
    }
    if (sql[at] != '?') {
      out.text += sql[at++];
      continue;
    }
    ++at;
    size_t digits = at;
    while (digits < sql.size() && isDigit(sql[digits])) ++digits;
    int number = 0;
    if (digits > at) {
      // The bound on `number` keeps a long run of digits from overflowing int: at most six
      // significant digits enter the number, while `at` still moves past the whole run.
      for (size_t i = at; i < digits && number < 100000; ++i) number = number * 10 + (sql[i] - '0');
      at = digits;
    } else {
      number = ++counted;
    }
    // A written number moves the count along, never back: "?3, ?" gives $3, $4, and "?, ?1, ?"
    // gives $1, $1, $2.
    counted = std::max(counted, number);
    out.parameters = std::max(out.parameters, number);
    out.text += '$';
    out.text += std::to_string(number);
  }
  return out;
}

}  // namespace te
