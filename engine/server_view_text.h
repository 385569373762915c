// server_view_text.h: the engine's texts as the `records` view on the
// server shows them, and back.
//
// The engine's texts are bytes, and its connections keep them on the
// server one character per byte (Latin-1 on the wire, server_database.cc).
// The view shows them as the server's own text, for any client of the
// server: a text that is UTF-8 as the characters it spells, any other as
// its ASCII bytes with each byte above 127 (and each NUL byte of a memo)
// written as one character of a private-use block, U+10FF00 plus the
// byte, which no UTF-8 text the view shows holds (one that does is shown
// the second way too). te_sql_query turns those characters back into the
// bytes, so that it gives what a table file's view gives.
#pragma once

#include <string>

namespace te {

// The SQL expression that shows `text`, an SQL text expression holding
// one character per byte (U+0001..U+00FF, and U+10FF00 for a NUL byte),
// as the view shows it. Text without NUL, only ASCII in the generated SQL.
std::string shownServerText(const std::string &text);
// The same for the bytes of `bytes`, an SQL bytea expression.
std::string shownServerBytes(const std::string &bytes);
// `name` quoted as the server's identifier as the view shows texts: U&"..."
// with its characters written as escapes, so the statement is ASCII
// whatever the connection's encoding. Any bytes work.
std::string shownServerIdentifier(const std::string &name);
// `sql`, a statement of a client of the view, with the texts it quotes
// ('...' and "...") as the view shows texts: the same bytes compare equal
// there. Everything else stays as it is.
std::string statementForShownTexts(const std::string &sql);
// The bytes that `shown` (a text of the view, UTF-8) stands for: each
// character U+10FF00..U+10FFFF becomes its byte, the rest stays.
std::string bytesOfShownText(const std::string &shown);

}  // namespace te
