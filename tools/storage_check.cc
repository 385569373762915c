// storage_check.cc: PRAGMA integrity_check on NAME.db.
#include "storage_check.h"

#include "read_only_database.h"

namespace zamtab {

// Runs SQLite's integrity check through a read-only database and returns its rows as findings,
// dropping the "ok" that SQLite reports for a sound file.
std::vector<std::string> storageProblems(const std::string &table, int limit) {
  const ReadOnlyDatabase db(table);
  Statement check(db, "SELECT * FROM pragma_integrity_check(?)");
  check.bind(1, limit);
  std::vector<std::string> problems;
  while (check.next()) {
    const std::string finding = check.text(0);
    if (finding != "ok") problems.push_back(finding);
  }
  return problems;
}

}  // namespace zamtab
