// server_bench_tables.h: the keyed tables the server benchmark reads and writes,
// kept on the PostgreSQL server between runs: the same fields and records
// as the file benchmark's tables (bench_tables.h), built in bulk.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The server table of `records` records (its engine name), built when the
// kept one is missing or not valid: the engine opens it and finds every
// record where it belongs by number and by key for a sample, and its
// tables are laid out as the engine makes new ones now. Call with
// TABENGINE_SERVER set and no engine session running. Throws
// std::runtime_error when it cannot be built.
std::string serverKeyedTable(int64_t records);
// A copy of it for benchmarks that write, made once per run and size.
std::string serverScratchTable(int64_t records);

}  // namespace bench
