// examine_check.cc: te_examine_check and te_examine_rebuild_index: the
// integrity check of a table (SQLite's check of its file, the primary
// index stamp, every maintained index against the records) and the
// rebuild of an index it found damaged.
#include <cstdio>
#include <vector>

#include "engine_error.h"
#include "examine_index_walk.h"
#include "examine_report.h"
#include "table_store.h"

namespace te {
namespace {

constexpr int32_t kMostFindings = 1000;

struct CheckReport : ExamineReport {
  TeCheckReport view{};
  std::vector<const char *> storage;
  std::vector<TeIndexCheck> indexes;
  std::vector<std::vector<const char *>> indexProblems;
};

// SQLite's check of a table file. A table on the server has no file of
// its own to check: the server looks after its storage.
void checkStorage(CheckReport &report, const Session &s, const ExaminedTable &table,
                  int32_t limit) {
  if (table.onServer()) return;
  std::unique_ptr<Connection> db = openExamined(s, table);
  Query check(*db, "SELECT * FROM pragma_integrity_check(?)");
  check.bindInteger(1, limit);
  while (check.next()) {
    std::string finding = check.text(0);
    if (finding != "ok") report.storage.push_back(report.keep(std::move(finding)));
  }
}

int16_t openResult(const char *name) {
  uint16_t handle = 0;
  const int16_t result = te_table_open(name, &handle, TE_OPEN_PRIMARY_ORDER, 0);
  if (result == kOk) te_table_close(handle);
  return result;
}

// Walks every maintained index; a walk that finds the table held by
// another session ends the checks with that result as openResult.
void checkIndexes(CheckReport &report, const std::string &name, const Catalog &catalog,
                  int32_t limit) {
  for (const WalkedIndex &index : walkedIndexes(catalog)) {
    WalkResult walk = walkIndex(name, catalog, index, static_cast<size_t>(limit));
    if (walk.heldResult != kOk) {
      report.view.openResult = walk.heldResult;
      report.indexes.clear();
      report.indexProblems.clear();
      return;
    }
    std::vector<const char *> problems;
    for (std::string &problem : walk.problems) problems.push_back(report.keep(std::move(problem)));
    report.indexes.push_back({index.number, static_cast<int32_t>(problems.size()), nullptr});
    report.indexProblems.push_back(std::move(problems));
  }
  for (size_t i = 0; i < report.indexes.size(); ++i)
    pointAt(report.indexes[i].problemCount, report.indexes[i].problems, report.indexProblems[i]);
}

bool validLimit(int32_t limit) {
  return limit >= 1 && limit <= kMostFindings;
}

}  // namespace
}  // namespace te

extern "C" int16_t te_examine_check(const char *name, int32_t storageLimit, int32_t indexLimit,
                                    TeCheckReport **report) {
  using namespace te;
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    const ExaminedTable examined = examinedTable(s, name);
    if (!report) return kInvalidArgument;
    if (!validLimit(storageLimit) || !validLimit(indexLimit)) return kOutOfRange;
    auto owner = std::make_unique<CheckReport>();
    const TableInfo table = readExaminedCatalog(s, examined);
    checkStorage(*owner, s, examined, storageLimit);
    owner->view.openResult = openResult(name);
    if (owner->view.openResult == kOk) checkIndexes(*owner, name, table.catalog, indexLimit);
    TeCheckReport &view = owner->view;
    pointAt(view.storageProblemCount, view.storageProblems, owner->storage);
    pointAt(view.indexCount, view.indexes, owner->indexes);
    publishReport(std::move(owner), report);
    return kOk;
  });
}

// The stamp is only taken away when the engine cannot read it: removing a
// sound stamp first would leave the table unopenable should the rebuild be
// refused (for instance because another session has the table open).
extern "C" int16_t te_examine_rebuild_index(const char *name, int16_t indexNo) {
  using namespace te;
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    const ExaminedTable examined = examinedTable(s, name);
    const Catalog catalog = readExaminedCatalog(s, examined).catalog;
    if (indexNo != 0) {
      const auto found = catalog.secondaries.find(indexNo);
      if (found == catalog.secondaries.end()) return kIndexNotFound;
      return te_index_add(name, 1, &indexNo, TE_INDEX_SECONDARY);
    }
    if (!catalog.keyed()) return kTableNotIndexed;
    std::vector<int16_t> key;
    for (int no = 1; no <= catalog.keyCount; ++no) key.push_back(static_cast<int16_t>(no));
    const int16_t count = static_cast<int16_t>(key.size());
    int16_t result = te_index_add(name, count, key.data(), TE_INDEX_PRIMARY);
    // Only a stamp file can be unreadable: on the server the key's change
    // writes the stamp row afresh.
    if (result == kPrimaryIndexCorrupted && !examined.onServer()) {
      removeFile(examined.paths.px);
      result = te_index_add(name, count, key.data(), TE_INDEX_PRIMARY);
    }
    return result;
  });
}
