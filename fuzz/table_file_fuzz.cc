// table_file_fuzz.cc: fuzz target for damaged table files.
//
// Once per process the target builds a small valid table with the engine:
// a primary key, a secondary and a composite index, memo values (one long
// enough for overflow pages) and a stamp. Each input is a list of byte
// patches to NAME.db and NAME.px as one run of bytes (overwrites, single
// bytes, 32-bit numbers at page-relative offsets, a truncation); the
// patched files are opened and read through the engine: every record in
// primary and secondary order, every field with every getter, memo values
// through blobs, moves, numbers and searches, the index descriptions, and
// on request a few writes. The engine must answer each call with a code of
// the error table and never crash, hang or trip a sanitizer.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine_checks.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"
#include "tabengine.h"

namespace {

using fuzz::checkedResult;
using fuzz::FuzzInput;

constexpr size_t kPageSize = 4096;
constexpr int kMaxSteps = 64;  // records visited per walk: enough for the table's eight
constexpr int16_t kFields = 5;

std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeWhole(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int16_t putMemo(uint16_t buffer, int16_t field, const std::string &text) {
  uint16_t blob = 0;
  int16_t code = te_blob_open_write(buffer, field, &blob, static_cast<int32_t>(text.size()), 0);
  if (code == 0) code = te_blob_write(blob, static_cast<uint16_t>(text.size()), 0, text.data());
  if (blob) te_blob_close(blob, code == 0 ? 1 : 0);
  return code;
}

// The files of the valid table every input starts from.
struct Template {
  std::string db;
  std::string px;
};

// Builds the valid table in a folder of its own and keeps its files'
// bytes. Ends the process when the engine cannot build it: then the
// target has nothing to fuzz.
Template buildTemplate() {
  fuzz::FuzzFolder folder("table-file-template");
  std::string name = folder.file("people");
  const char *const names[kFields] = {"Key", "Name", "Count", "Born", "Note"};
  const char *const types[kFields] = {"N", "A20", "S", "D", "M10"};
  const int16_t key[] = {1};
  const int16_t nameIndex[] = {2};
  const int16_t compositeFields[] = {3, 2};
  int16_t composite = 0;
  int16_t code = te_session_start("TEMPLATE", TE_SHARE_SHARED);
  if (code == 0) code = te_table_create(name.c_str(), kFields, names, types);
  if (code == 0) code = te_index_add(name.c_str(), 1, key, TE_INDEX_PRIMARY);
  if (code == 0) code = te_index_add(name.c_str(), 1, nameIndex, TE_INDEX_SECONDARY);
  if (code == 0) code = te_index_map(name.c_str(), 2, compositeFields, "ByCount", 0, &composite);
  if (code == 0) code = te_index_add(name.c_str(), 1, &composite, TE_INDEX_SECONDARY);
  uint16_t table = 0, buffer = 0;
  if (code == 0) code = te_table_open(name.c_str(), &table, 0, 0);
  if (code == 0) code = te_buffer_open(table, &buffer);
  for (int i = 1; code == 0 && i <= 8; ++i) {
    std::string label = "person " + std::to_string(9 - i);
    code = te_buffer_empty(buffer);
    if (code == 0) code = te_put_number(buffer, 1, i * 1.5);
    if (code == 0) code = te_put_alpha(buffer, 2, label.c_str());
    if (code == 0) code = te_put_short(buffer, 3, static_cast<int16_t>(i % 3));
    if (code == 0 && i != 4) code = te_put_date(buffer, 4, 730000 + i * 37);
    if (code == 0 && i % 2) code = putMemo(buffer, 5, std::string(i == 3 ? 5000 : 12 * i, 'a' + i));
    if (code == 0) code = te_record_add(table, buffer);
  }
  if (code == 0) code = te_session_end();
  if (code != 0) {
    std::fprintf(stderr, "cannot build the template table: engine result %d\n", code);
    std::abort();
  }
  return Template{readWhole(name + ".db"), readWhole(name + ".px")};
}

const Template &valid() {
  static const Template files = buildTemplate();
  return files;
}

const fuzz::FuzzFolder &folder() {
  static fuzz::FuzzFolder instance("table-file-fuzz");
  return instance;
}

// The table's files as one run of bytes: NAME.db, then NAME.px.
struct Files {
  std::string bytes;
  size_t dbSize;
  size_t size() const { return bytes.size(); }
};

// An offset into the files: a page and an offset in it, so patches meet
// page headers and cell pointers as often as page bodies.
// The offset is below the files' size, which is not 0.
size_t patchOffset(FuzzInput &in, const Files &files) {
  uint8_t page = in.u8();
  uint16_t within = in.u16();
  size_t stampSize = files.size() - files.dbSize;
  if (page == 255 && stampSize > 0) return files.dbSize + within % stampSize;
  return (page * kPageSize + within % kPageSize) % files.size();
}

void applyPatches(FuzzInput &in, Files &files) {
  static const uint32_t kNumbers[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xffffffff, 4096, 65536, 8};
  for (int patches = 1 + in.u8() % 16; patches > 0 && !in.empty() && files.size() > 0; --patches) {
    uint8_t kind = in.u8();
    size_t at = patchOffset(in, files);
    if (kind < 100) {
      std::string bytes = in.bytes(1 + kind % 16);
      files.bytes.replace(at, std::min(bytes.size(), files.size() - at), bytes, 0,
                          std::min(bytes.size(), files.size() - at));
    } else if (kind < 200) {
      uint32_t value = kind < 150 ? kNumbers[kind % std::size(kNumbers)] : in.u32();
      for (int i = 0; i < 4 && at + static_cast<size_t>(i) < files.size(); ++i)
        files.bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    } else if (kind < 254) {
      files.bytes[at] = static_cast<char>(files.bytes[at] ^ (1 << (kind % 8)));
    } else if (at < files.dbSize) {
      files.bytes.erase(at, files.dbSize - at);  // the database file cut short
      files.dbSize = at;
    }
  }
}

// Reads the current record into `buffer` and every field with every getter.
void readRecord(uint16_t table, uint16_t buffer) {
  if (checkedResult("te_record_get", te_record_get(table, buffer)) != 0) return;
  for (int16_t field = 0; field <= kFields + 1; ++field) {
    int16_t shortValue = 0;
    double number = 0;
    int32_t date = 0;
    char text[256];
    checkedResult("te_get_short", te_get_short(buffer, field, &shortValue));
    checkedResult("te_get_number", te_get_number(buffer, field, &number));
    checkedResult("te_get_alpha", te_get_alpha(buffer, field, sizeof text, text));
    if (checkedResult("te_get_date", te_get_date(buffer, field, &date)) == 0) {
      int16_t month = 0, day = 0, year = 0;
      checkedResult("te_date_decode", te_date_decode(date, &month, &day, &year));
    }
    int16_t count = 0;
    checkedResult("te_memo_head", te_memo_head(buffer, field, sizeof text, text, &count));
    uint16_t blob = 0;
    if (checkedResult("te_blob_open_read", te_blob_open_read(buffer, field, &blob)) != 0) continue;
    int32_t size = 0;
    if (checkedResult("te_blob_size", te_blob_size(blob, &size)) == 0 && size > 0) {
      std::vector<char> bytes(static_cast<size_t>(size < 65535 ? size : 65535));
      checkedResult("te_blob_read",
                    te_blob_read(blob, static_cast<uint16_t>(bytes.size()), 0, bytes.data()));
    }
    checkedResult("te_blob_close", te_blob_close(blob, 0));
  }
}

// Walks the table in its open order, forwards and back, with record numbers,
// a goto by number and searches from the record last read.
void walk(uint16_t table, uint16_t buffer) {
  int32_t count = 0;
  checkedResult("te_record_count", te_record_count(table, &count));
  for (int step = 0; step < kMaxSteps && checkedResult("te_goto_next", te_goto_next(table)) == 0;
       ++step) {
    readRecord(table, buffer);
    int32_t number = 0;
    checkedResult("te_record_number", te_record_number(table, &number));
  }
  for (int step = 0; step < kMaxSteps && checkedResult("te_goto_prev", te_goto_prev(table)) == 0;
       ++step) {
  }
  checkedResult("te_goto_last", te_goto_last(table));
  checkedResult("te_goto_number", te_goto_number(table, 3));
  for (int16_t mode = TE_SEARCH_FIRST; mode <= TE_SEARCH_CLOSEST; ++mode) {
    checkedResult("te_search_key", te_search_key(table, buffer, 1, mode));
    checkedResult("te_search_field", te_search_field(table, buffer, 2, mode));
  }
}

// A few writes on the damaged table: add, replace and delete.
void writeSome(uint16_t table, uint16_t buffer) {
  checkedResult("te_put_number", te_put_number(buffer, 1, 99));
  checkedResult("te_record_add", te_record_add(table, buffer));
  checkedResult("te_goto_first", te_goto_first(table));
  checkedResult("te_record_insert", te_record_insert(table, buffer));
  checkedResult("te_record_replace", te_record_replace(table, buffer));
  checkedResult("te_record_delete", te_record_delete(table));
  checkedResult("te_save", te_save());
}

void readTable(const std::string &name, int16_t indexNo, bool write) {
  uint16_t table = 0, buffer = 0;
  if (checkedResult("te_table_open", te_table_open(name.c_str(), &table, indexNo, 0)) != 0) return;
  if (checkedResult("te_buffer_open", te_buffer_open(table, &buffer)) == 0) {
    walk(table, buffer);
    if (write) writeSome(table, buffer);
  }
  checkedResult("te_table_close", te_table_close(table));
}

void describeIndexes(const std::string &name) {
  for (const char *suffix : {".X2", ".X6", ".X0"}) {
    char field[26];
    int16_t indexNo = 0, fieldCount = 0, mode = 0, maintained = 0;
    checkedResult("te_index_describe", te_index_describe((name + suffix).c_str(), field, &indexNo,
                                                         &fieldCount, &mode, &maintained));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool prepared = [] {
    setenv("TABENGINE_LOCK_WAIT_MS", "0", 1);
    return !valid().db.empty();
  }();
  if (!prepared) return 0;
  FuzzInput in(data, size);
  uint8_t what = in.u8();
  Files files{valid().db + valid().px, valid().db.size()};
  applyPatches(in, files);
  std::string name = folder().file("people");
  writeWhole(name + ".db", files.bytes.substr(0, files.dbSize));
  if (!(what & 1)) writeWhole(name + ".px", files.bytes.substr(files.dbSize));
  if (checkedResult("te_session_start", te_session_start("FUZZ", TE_SHARE_SHARED)) == 0) {
    readTable(name, 0, what & 2);
    if (what & 4) readTable(name, 2, false);
    if (what & 8) readTable(name, 6, false);
    describeIndexes(name);
    checkedResult("te_session_end", te_session_end());
  }
  folder().clear();
  return 0;
}
