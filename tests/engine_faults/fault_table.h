// fault_table.h: the table the engine fault loops work on, and how they
// look at it afterwards: its records as plain values, writing and reading
// them through the engine, SQLite's integrity check of a table file, and
// the folder of one run.
//
// The table "people" has the fields Key (N, the primary key), Label (A20,
// with a secondary index), Count (S) and Note (M10, a memo; one record's
// note is long enough to need overflow pages). The helpers are all inline:
// the test program is built from its *_test.cc files and the fault VFS.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tabengine.h"

namespace fault_loop {

namespace fs = std::filesystem;

enum Field : int16_t { kKey = 1, kLabel = 2, kCount = 3, kNote = 4 };

inline const char *const kFieldNames[] = {"Key", "Label", "Count", "Note"};
inline const char *const kFieldTypes[] = {"N", "A20", "S", "M10"};
inline constexpr int16_t kFieldCount = 4;

// One record as values.
struct Record {
  double key = 0;
  std::string label;
  int16_t count = 0;
  std::string note;
  bool operator==(const Record &other) const = default;
};
using Records = std::vector<Record>;

inline std::ostream &operator<<(std::ostream &out, const Record &r) {
  return out << "{" << r.key << ", '" << r.label << "', " << r.count << ", note of "
             << r.note.size() << " bytes}";
}

// The record with key `key` as the tests make it; `version` tells apart the
// versions of one record that an update writes.
inline Record makeRecord(int key, int version = 0) {
  Record r;
  r.key = key;
  r.label = "person " + std::to_string(key) + (version ? " v" + std::to_string(version) : "");
  r.count = static_cast<int16_t>(key * 10 + version);
  size_t noteSize = key % 3 == 0 ? 0 : key == 2 ? 5000 : 20 + static_cast<size_t>(key);
  for (size_t i = 0; i < noteSize; ++i)
    r.note.push_back(static_cast<char>('a' + (i + key + version) % 26));
  return r;
}

// The records of the table every run starts from, in key order.
inline Records baselineRecords() {
  Records records;
  for (int key = 1; key <= 12; ++key) records.push_back(makeRecord(key));
  return records;
}

// `records` in key order.
inline Records sortedByKey(Records records) {
  std::sort(records.begin(), records.end(),
            [](const Record &a, const Record &b) { return a.key < b.key; });
  return records;
}

// ---- Writing and reading records through the engine ---------------------

inline int16_t putNote(uint16_t buffer, const std::string &note) {
  if (note.empty()) return te_blob_drop(buffer, kNote);
  uint16_t blob = 0;
  int16_t code = te_blob_open_write(buffer, kNote, &blob, static_cast<int32_t>(note.size()), 0);
  if (code != 0) return code;
  code = te_blob_write(blob, static_cast<uint16_t>(note.size()), 0, note.data());
  int16_t closed = te_blob_close(blob, code == 0 ? 1 : 0);
  return code != 0 ? code : closed;
}

// Fills the record buffer with `r`; the first failing code, else 0.
inline int16_t fillBuffer(uint16_t buffer, const Record &r) {
  int16_t code = te_buffer_empty(buffer);
  if (code == 0) code = te_put_number(buffer, kKey, r.key);
  if (code == 0) code = te_put_alpha(buffer, kLabel, r.label.c_str());
  if (code == 0) code = te_put_short(buffer, kCount, r.count);
  if (code == 0) code = putNote(buffer, r.note);
  return code;
}

inline int16_t readNote(uint16_t buffer, std::string &note) {
  uint16_t blob = 0;
  int16_t code = te_blob_open_read(buffer, kNote, &blob);
  if (code != 0) return code;
  int32_t size = 0;
  code = te_blob_size(blob, &size);
  note.assign(static_cast<size_t>(code == 0 ? size : 0), '\0');
  if (code == 0 && size > 0) code = te_blob_read(blob, static_cast<uint16_t>(size), 0, note.data());
  int16_t closed = te_blob_close(blob, 0);
  return code != 0 ? code : closed;
}

// Reads the current record of `table` through `buffer` into `r`.
inline int16_t readCurrent(uint16_t table, uint16_t buffer, Record &r) {
  int16_t code = te_record_get(table, buffer);
  char label[64] = {};
  if (code == 0) code = te_get_number(buffer, kKey, &r.key);
  if (code == 0) code = te_get_alpha(buffer, kLabel, sizeof label, label);
  if (code == 0) code = te_get_short(buffer, kCount, &r.count);
  if (code == 0) code = readNote(buffer, r.note);
  r.label = label;
  return code;
}

// What reading a whole table gave: the first failing code (0 when none)
// and the records read until then, in the open order.
struct TableRead {
  int16_t code = 0;
  Records records;
};

// Opens `name` on index `indexNo`, reads every record and closes it again,
// in the session that is running.
inline TableRead readTable(const std::string &name, int16_t indexNo = 0) {
  TableRead read;
  uint16_t table = 0, buffer = 0;
  read.code = te_table_open(name.c_str(), &table, indexNo, 0);
  if (read.code != 0) return read;
  read.code = te_buffer_open(table, &buffer);
  for (int16_t moved = read.code == 0 ? te_goto_next(table) : 1; read.code == 0 && moved == 0;
       moved = te_goto_next(table)) {
    Record r;
    read.code = readCurrent(table, buffer, r);
    if (read.code == 0) read.records.push_back(r);
  }
  int16_t closed = te_table_close(table);
  if (read.code == 0) read.code = closed;
  return read;
}

// ---- Table files ------------------------------------------------------------

// SQLite's integrity check of the database file at `path`: "ok" when it is
// sound, otherwise its first complaint (or why the file could not be read).
inline std::string integrityOf(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string problem = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return problem;
  }
  sqlite3_stmt *check = nullptr;
  std::string verdict = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW)
    verdict = reinterpret_cast<const char *>(sqlite3_column_text(check, 0));
  else
    verdict = sqlite3_errmsg(db);
  sqlite3_finalize(check);
  sqlite3_close(db);
  return verdict;
}

// The names of the files in `folder` that the engine builds and removes
// again (temporary copies and stamps): none may outlive an operation.
inline std::vector<std::string> leftoverFiles(const fs::path &folder) {
  std::vector<std::string> left;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) left.push_back(name);
  }
  return left;
}

// A temporary folder of the test program, removed with everything in it.
class Folder {
 public:
  explicit Folder(const std::string &label) {
    std::string pattern =
        (fs::temp_directory_path() / ("engine-faults-" + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  const fs::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }
  // Removes everything in the folder and copies every file of `from` in.
  void refillFrom(const fs::path &from) const {
    for (const fs::directory_entry &entry : fs::directory_iterator(path_)) fs::remove_all(entry);
    for (const fs::directory_entry &entry : fs::directory_iterator(from))
      fs::copy_file(entry.path(), path_ / entry.path().filename());
  }

 private:
  fs::path path_;
};

}  // namespace fault_loop
