// index_check.cc: walking a table in an index's order to see that the
// index agrees with the records.
#include "index_check.h"

#include <cstdio>

#include "engine_results.h"
#include "engine_session.h"
#include "field_values.h"
#include "plain_text.h"
#include "tabengine.h"

namespace zamtab {
namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b` in the engine's order:
// blank first, texts by bytes, numbers and dates by value.
int compareValues(const FieldValue &a, const FieldValue &b, FieldKind kind, bool caseSensitive) {
  // Blankness is settled before values are looked at. Two blanks tie, so the caller goes on to the
  // next field; a blank against -5 gives -1, where a default numeric of 0 would sort after it.
  if (a.blank || b.blank) return a.blank == b.blank ? 0 : (a.blank ? -1 : 1);
  if (kind == FieldKind::alpha) {
    const int order = caseSensitive ? a.text.compare(b.text)
                                    : foldAsciiCase(a.text).compare(foldAsciiCase(b.text));
    return (order > 0) - (order < 0);
  }
  return (a.numeric > b.numeric) - (a.numeric < b.numeric);
}

// The fields the check reads: all but memo texts, which take no part in
// any order and may be long.
std::vector<FieldValue> readComparable(uint16_t buffer, const TableCatalog &catalog) {
  std::vector<FieldValue> values(catalog.fields.size());
  // A memo's slot keeps its default blank value, so slot i still belongs to field i + 1 and two
  // readings tie there: a memo that differs goes unnoticed.
  for (size_t i = 0; i < catalog.fields.size(); ++i)
    if (catalog.fields[i].type.kind != FieldKind::memo)
      values[i] = readFieldValue(buffer, static_cast<int16_t>(i + 1), catalog.fields[i].type);
  return values;
}

// Compares exact texts, letter case included, even for an index that ignores case. Both lists must
// be equally long, which holds when they come from readComparable with one catalog.
bool sameValues(const std::vector<FieldValue> &a, const std::vector<FieldValue> &b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].blank != b[i].blank || a[i].text != b[i].text) return false;
  return true;
}

// The index file name by which the engine describes index `number`.
std::string indexFileName(const std::string &table, int16_t number) {
  char suffix[16];
  // Number 10 gives the suffix .X0a. The mask keeps a negative number to four hex digits, as
  // widening -1 to unsigned would otherwise give eight.
  std::snprintf(suffix, sizeof suffix, ".X%02x", static_cast<unsigned>(number) & 0xFFFFu);
  return table + suffix;
}

// Opens the table twice on the same index: walker_ steps through the order while seeker_ jumps to
// record numbers, apart from the walk. The catalog and index are held by reference and must
// outlive the object.
class IndexWalk {
 public:
  IndexWalk(const std::string &table, const TableCatalog &catalog, const IndexUnderCheck &index,
            size_t limit)
      : catalog_(catalog),
        index_(index),
        limit_(limit),
        walker_(table, index.number),
        seeker_(table, index.number) {}

  std::vector<std::string> run() {
    const int32_t count = walker_.recordCount();
    int16_t moved = te_goto_first(walker_.handle());
    int32_t walked = 0;
    std::vector<FieldValue> previous;
    while (moved == 0 && problems_.size() < limit_) {
      ++walked;
      std::vector<FieldValue> current = visit(walked);
      if (walked > 1 && outOfOrder(previous, current))
        report("record " + std::to_string(walked) + " sorts before record " +
               std::to_string(walked - 1));
      previous = std::move(current);
      moved = te_goto_next(walker_.handle());
    }
    // Running off the end and an empty table are the normal ends of the walk; another code throws,
    // unless the limit was reached, when the findings are returned instead.
    if (moved != kEndOfTable && moved != kEmptyTable && problems_.size() < limit_)
      checkEngine(moved, walker_.name());
    // Compared only after a walk without findings, since one cut short by the limit can have
    // visited fewer records than the table counts.
    if (problems_.empty() && walked != count)
      report("the table counts " + std::to_string(count) + " records, the walk in index order " +
             std::to_string(walked));
    return problems_;
  }

 private:
  // Reads record `walked` of the walk and checks its number and the
  // record that number leads to.
  std::vector<FieldValue> visit(int32_t walked) {
    checkEngine(te_record_get(walker_.handle(), walker_.buffer()), walker_.name());
    std::vector<FieldValue> values = readComparable(walker_.buffer(), catalog_);
    int32_t number = 0;
    checkEngine(te_record_number(walker_.handle(), &number), walker_.name());
    if (number != walked)
      report("record " + std::to_string(walked) + " of the walk gives itself number " +
             std::to_string(number));
    // A failed jump becomes a finding, not an exception, and the || below then skips the seeker's
    // buffer, which was not filled for this record.
    const int16_t found = te_goto_number(seeker_.handle(), walked);
    if (found == 0) checkEngine(te_record_get(seeker_.handle(), seeker_.buffer()), seeker_.name());
    if (found != 0 || !sameValues(values, readComparable(seeker_.buffer(), catalog_)))
      report("going to record number " + std::to_string(walked) +
             " does not give the record found there in index order");
    return values;
  }

  bool outOfOrder(const std::vector<FieldValue> &before, const std::vector<FieldValue> &after) {
    // The first field that differs decides: (2, b) followed by (2, a) ties on the first, gives 1
    // on the second and is out of order. Records that tie on all the index's fields pass, so
    // duplicates are no finding.
    for (int16_t field : index_.fields) {
      const size_t i = static_cast<size_t>(field) - 1;
      if (i >= before.size()) return false;
      const int order =
          compareValues(before[i], after[i], catalog_.fields[i].type.kind, index_.caseSensitive);
      if (order != 0) return order > 0;
    }
    return false;
  }

  void report(std::string problem) {
    if (problems_.size() < limit_) problems_.push_back(std::move(problem));
  }

  const TableCatalog &catalog_;
  const IndexUnderCheck &index_;
  size_t limit_;
  OpenTable walker_;
  OpenTable seeker_;
  std::vector<std::string> problems_;
};

// Whether the engine still knows secondary index `number` of the table.
bool engineKnowsIndex(const std::string &table, int16_t number) {
  char fieldName[26] = "";
  int16_t indexNo = 0, fieldCount = 0, mode = 0, maintained = 0;
  const int16_t described = te_index_describe(indexFileName(table, number).c_str(), fieldName,
                                              &indexNo, &fieldCount, &mode, &maintained);
  if (described == kIndexNotFound) return false;
  checkEngine(described, table);
  return true;
}

}  // namespace

std::vector<IndexUnderCheck> indexesOf(const TableCatalog &catalog) {
  std::vector<IndexUnderCheck> indexes{{0, catalog.primaryKey, true}};
  for (const IndexInfo &index : catalog.indexes)
    if (index.maintained) indexes.push_back({index.number, index.fields, index.caseSensitive});
  return indexes;
}

std::vector<std::string> indexProblems(const std::string &table, const TableCatalog &catalog,
                                       const IndexUnderCheck &index, size_t limit) {
  // Asked before IndexWalk opens the table on the index, so that a lost index comes back as a
  // finding. Number 0, the primary order, is not asked about.
  if (index.number != 0 && !engineKnowsIndex(table, index.number))
    return {"the engine does not find this index"};
  return IndexWalk(table, catalog, index, limit).run();
}

}  // namespace zamtab
