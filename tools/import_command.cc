// import_command.cc: `zamtab import TABLE FILE.csv [--create LIST --key N]`:
// adds the rows of an RFC 4180 file whose header row names the table's
// fields (in any order; fields not named stay blank). With --create the
// table is made first from LIST ("Name:A20,Age:S,Born:D,Notes:M40"), keyed
// on its first N fields. The import holds a full lock on the table and
// writes its rows in batches of many rows per transaction. Each row is
// checked whole before it is added as one record, so no row is ever
// half-written; the first row that does not fit stops the import with its
// line and field named, and the rows before it stay imported; a table made
// by --create is taken away again whenever the import fails. FILE "-" is
// standard input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "commands.h"
#include "csv_reader.h"
#include "engine_session.h"
#include "field_values.h"
#include "input_file.h"
#include "plain_text.h"
#include "progress_bar.h"
#include "tabengine.h"
#include "table_description.h"
#include "table_name.h"
#include "tool_error.h"

namespace zamtab {
namespace {

struct ImportOptions {
  std::string table;
  std::string file;
  std::string create;
  int key = 0;
  std::string progress = "auto";
};

// "1 row", "2 rows".
std::string countText(long count, const std::string &thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Makes the table from the --create list (the caller takes it away again
// should anything after this fail).
void createTable(const std::string &table, const ImportOptions &options) {
  const std::vector<FieldDefinition> fields = parseFieldList(options.create);
  if (options.key > static_cast<int>(fields.size()))
    throw ToolError("--key " + std::to_string(options.key) + ": the table has only " +
                    countText(static_cast<long>(fields.size()), "field"));
  std::vector<const char *> namePointers, typePointers;
  for (size_t i = 0; i < fields.size(); ++i) {
    namePointers.push_back(fields[i].name.c_str());
    typePointers.push_back(fields[i].type.c_str());
  }
  checkEngine(te_table_create(table.c_str(), static_cast<int16_t>(fields.size()),
                              namePointers.data(), typePointers.data()),
              table);
  if (options.key == 0) return;
  std::vector<int16_t> key(static_cast<size_t>(options.key));
  std::iota(key.begin(), key.end(), int16_t{1});
  checkEngine(
      te_index_add(table.c_str(), static_cast<int16_t>(key.size()), key.data(), TE_INDEX_PRIMARY),
      table + ": primary key");
}

// The table that `import --create` made while the import has not
// succeeded: deleted when the import ends otherwise.
class CreatedTable {
 public:
  explicit CreatedTable(std::string table) : table_(std::move(table)) {}
  ~CreatedTable() {
    if (table_.empty() || te_session_start(kClientName, TE_SHARE_SHARED) != 0) return;
    te_table_delete(table_.c_str());
    te_session_end();
  }
  CreatedTable(const CreatedTable &) = delete;
  CreatedTable &operator=(const CreatedTable &) = delete;
  void keep() { table_.clear(); }

 private:
  std::string table_;
};

// For each column of the header, the field (from 0) it fills.
std::vector<size_t> mapColumns(const CsvRow &header, const TableCatalog &catalog) {
  std::map<std::string, size_t> fieldByName;
  for (size_t i = 0; i < catalog.fields.size(); ++i)
    fieldByName[foldAsciiCase(catalog.fields[i].name)] = i;
  std::vector<size_t> columns;
  std::vector<bool> named(catalog.fields.size(), false);
  for (const std::string &title : header.cells) {
    const auto found = fieldByName.find(foldAsciiCase(title));
    if (found == fieldByName.end())
      throw ToolError("line " + std::to_string(header.line) + ": the table has no field '" + title +
                      "' (its fields: " + catalog.allFieldNames() + ")");
    if (named[found->second])
      throw ToolError("line " + std::to_string(header.line) + ": field '" + title +
                      "' is named twice");
    named[found->second] = true;
    columns.push_back(found->second);
  }
  return columns;
}

// Adds rows to an open table, one record each.
class RowImporter {
 public:
  RowImporter(const std::string &table, const TableCatalog &catalog, std::vector<size_t> columns)
      : open_(table, TE_OPEN_PRIMARY_ORDER), catalog_(catalog), columns_(std::move(columns)) {}

  // Checks every cell of `row`, then adds it as one record. Throws
  // ToolError naming the row's line (and field) when it does not fit.
  void add(const CsvRow &row) {
    if (row.cells.size() != columns_.size())
      throw ToolError(where(row) + ": " + std::to_string(row.cells.size()) +
                      " cells, the header names " + std::to_string(columns_.size()));
    values_.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      std::string reason;
      if (!parseCell(row.cells[i], fieldOf(i).type, values_[i], reason))
        throw ToolError(where(row, i) + ": " + reason);
    }
    check(te_buffer_empty(open_.buffer()), row);
    for (size_t i = 0; i < columns_.size(); ++i)
      check(putCellValue(open_.buffer(), fieldNumber(i), values_[i]), row, i);
    check(te_record_add(open_.handle(), open_.buffer()), row);
    ++added_;
  }

  long added() const { return added_; }
  const OpenTable &table() const { return open_; }

 private:
  const FieldInfo &fieldOf(size_t column) const { return catalog_.fields[columns_[column]]; }
  int16_t fieldNumber(size_t column) const { return static_cast<int16_t>(columns_[column] + 1); }
  std::string where(const CsvRow &row) const { return "line " + std::to_string(row.line); }
  std::string where(const CsvRow &row, size_t column) const {
    return where(row) + ", field " + fieldOf(column).name;
  }
  // As checkEngine with the row's line (and the column's field) as its
  // subject, which is made only for a failure: rows go in by the million.
  void check(int16_t code, const CsvRow &row) const {
    if (code != 0) checkEngine(code, where(row));
  }
  void check(int16_t code, const CsvRow &row, size_t column) const {
    if (code != 0) checkEngine(code, where(row, column));
  }

  OpenTable open_;
  const TableCatalog &catalog_;
  std::vector<size_t> columns_;
  std::vector<CellValue> values_;  // the row's, kept for the next row's
  long added_ = 0;
};

// The import's input: the file, or standard input for "-".
class CsvInput {
 public:
  explicit CsvInput(const std::string &path) : path_(path), file_(path), stream_(&file_) {}
  std::istream &stream() { return stream_; }
  // The name in messages.
  std::string name() const { return path_ == "-" ? "standard input" : path_; }
  // Its size when it is a file (for progress), else 0.
  uint64_t size() const { return file_.size(); }
  // True when reading on would wait for more input.
  bool wouldWait() const { return file_.wouldWait(); }
  // Throws ToolError when a read of the input failed.
  void checkRead() const {
    if (file_.readError() != 0)
      throw ToolError("cannot be read: " + std::string(std::strerror(file_.readError())));
  }

 private:
  std::string path_;
  InputFile file_;
  std::istream stream_;
};

// The rows of the import's first batch: enough that a transaction's own
// cost hardly counts. Each later batch takes twice as many rows as the
// import committed before it (up to kMostRowsPerBatch): every commit
// places its rows in the counted index by one pass over the whole order,
// rewriting the place of most records already there, so batches that grow
// with the table keep that work in proportion to the rows imported, where
// batches of one size would make it grow with their square; the faster
// they grow, the fewer records are placed again.
constexpr long kRowsPerBatch = 5000;
// The most rows one batch takes: few enough that other sessions waiting on
// the table (for a release, say) wait briefly.
constexpr long kMostRowsPerBatch = 16 * kRowsPerBatch;

// The rows the batch after `committed` imported rows takes.
long rowsOfNextBatch(long committed) {
  return std::clamp(2 * committed, kRowsPerBatch, kMostRowsPerBatch);
}

// The import's write batches on the table (te_batch_begin/te_batch_end):
// one is open while rows go in; the open one is committed once it holds
// rowsOfNextBatch rows, when the input makes the import wait, and at the
// end, also when a row stops the import (the rows before it stay, as the
// single row that failed rolled back alone). One that is never ended
// (the process is killed) leaves nothing in the table.
class ImportBatches {
 public:
  explicit ImportBatches(const OpenTable &table) : table_(table) {
    checkEngine(te_table_lock(table.handle(), TE_LOCK_FULL), table.name());
  }
  ~ImportBatches() {
    if (open_) te_batch_end(table_.handle(), 0);
  }
  ImportBatches(const ImportBatches &) = delete;
  ImportBatches &operator=(const ImportBatches &) = delete;

  // Before a row is added: opens a batch when none is open.
  void beforeRow() {
    if (open_) return;
    checkEngine(te_batch_begin(table_.handle()), table_.name());
    open_ = true;
    rows_ = 0;
  }
  // After a row went in: commits the batch once it is full.
  void afterRow() {
    if (++rows_ >= rowsOfNextBatch(committed_)) commit();
  }
  // Commits the open batch, if any.
  void commit() {
    if (!open_) return;
    open_ = false;
    checkEngine(te_batch_end(table_.handle(), 1), table_.name());
    committed_ += rows_;
  }
  // As commit() after a failure that stops the import, which is what it
  // reports: a batch that does not commit then only counts for nothing.
  void commitKeepingFailure() noexcept {
    try {
      commit();
    } catch (const ToolError &) {
    }
  }
  // The rows of the batches that committed.
  long committed() const { return committed_; }

 private:
  const OpenTable &table_;
  bool open_ = false;
  long rows_ = 0;
  long committed_ = 0;
};

void importRows(const std::string &table, const ImportOptions &options, CsvInput &input) {
  const uint64_t size = input.size();
  EngineSession session;
  const TableCatalog catalog = readCatalog(table);
  CsvReader reader(input.stream());
  CsvRow row;
  std::vector<size_t> columns;
  try {
    if (!reader.next(row)) {
      input.checkRead();
      throw ToolError("the file has no header row");
    }
    columns = mapColumns(row, catalog);
  } catch (const ToolError &error) {
    throw ToolError(input.name(), error.what());
  }
  RowImporter importer(table, catalog, std::move(columns));
  const std::map<std::string, ProgressBar::Mode> modes{{"auto", ProgressBar::Mode::Automatic},
                                                       {"always", ProgressBar::Mode::Always},
                                                       {"never", ProgressBar::Mode::Never}};
  ProgressBar progress(std::cerr, modes.at(options.progress), isatty(STDERR_FILENO) != 0, size);
  ImportBatches batches(importer.table());
  try {
    for (;;) {
      if (input.wouldWait()) batches.commit();
      if (!reader.next(row)) break;
      if (!row.emptyLine) {
        batches.beforeRow();
        importer.add(row);
        batches.afterRow();
      }
      progress.update(reader.bytesRead(), importer.added());
    }
    input.checkRead();
  } catch (const ToolError &error) {
    progress.finish();
    batches.commitKeepingFailure();
    te_save();
    throw ToolError(
        input.name() + ": " + error.what() + "; " +
            (options.create.empty() ? countText(batches.committed(), "row") + " imported before it"
                                    : "the table made by --create is removed again"),
        error.exitCode());
  }
  progress.finish();
  batches.commit();
  checkEngine(te_save(), table);
  std::cout << "Imported " << countText(importer.added(), "row") << " into " << table << ".\n";
}

void runImport(const ImportOptions &options) {
  std::string table;
  {
    EngineSession session;
    table = resolveTableName(options.table);
  }
  // Opened first: an input that cannot be read fails before anything is made.
  CsvInput input(options.file);
  std::optional<CreatedTable> created;
  if (!options.create.empty()) {
    EngineSession session;
    if (tableExists(table)) throw ToolError(table, "the table exists already");
    created.emplace(table);
    createTable(table, options);
  }
  importRows(table, options, input);
  if (created) created->keep();
}

}  // namespace

void addImportCommand(CLI::App &app) {
  auto options = std::make_shared<ImportOptions>();
  CLI::App *command = app.add_subcommand(
      "import",
      "Adds the rows of a CSV file (RFC 4180; a header row naming the fields; dates "
      "as YYYY-MM-DD; empty cells blank), creating the table when asked.");
  command->add_option("TABLE", options->table, "The table: its path without extension")->required();
  command->add_option("FILE", options->file, "The CSV file (\"-\": standard input)")->required();
  CLI::Option *create = command->add_option(
      "--create", options->create,
      "Create the table first with these fields, e.g. \"Name:A20,Age:S,Born:D,Notes:M40\" "
      "(types A1..A255, S, N, D, M1..M240)");
  command
      ->add_option("--key", options->key,
                   "With --create: key the table on its first N fields (default 0: no key)")
      ->needs(create)
      ->check(CLI::Range(0, 255));
  command
      ->add_option("--progress", options->progress,
                   "When to draw a progress bar on standard error: auto (the default: on a "
                   "terminal, once the import takes over a second), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  command->callback([options] { runImport(*options); });
}

}  // namespace zamtab
