// table_integrity.cc: the verdict of the engine's check and lock registry
// on a table (see table_integrity.h).
#include "table_integrity.h"

#include <string>
#include <vector>

#include "tabengine.h"

namespace zt::testing {
namespace {

// Enough findings of each kind to say what went wrong.
constexpr int32_t kFindingsShown = 20;

// Adds the findings of te_examine_check to `findings`.
void addCheckFindings(const std::string &name, std::vector<std::string> &findings) {
  TeCheckReport *report = nullptr;
  const int16_t checked = te_examine_check(name.c_str(), kFindingsShown, kFindingsShown, &report);
  if (checked != 0) {
    findings.push_back("te_examine_check gave " + std::to_string(checked));
    return;
  }
  for (int32_t i = 0; i < report->storageProblemCount; ++i)
    findings.push_back(std::string("storage: ") + report->storageProblems[i]);
  if (report->openResult != 0)
    findings.push_back("the table opens with " + std::to_string(report->openResult));
  for (int32_t i = 0; i < report->indexCount; ++i) {
    const TeIndexCheck &index = report->indexes[i];
    for (int32_t p = 0; p < index.problemCount; ++p)
      findings.push_back("index " + std::to_string(index.number) + ": " + index.problems[p]);
  }
  te_examine_free(report);
}

// A lock is left when its holder's session is still alive.
void addHolderFinding(const char *what, const TeHolderInfo &holder,
                      std::vector<std::string> &findings) {
  if (holder.alive)
    findings.push_back(std::string(what) + " of " + (holder.client ? holder.client : "?") +
                       " is left");
}

// Adds the locks of live sessions the registry holds to `findings`.
void addLockFindings(const std::string &name, std::vector<std::string> &findings) {
  TeLockReport *report = nullptr;
  const int16_t read = te_examine_locks(name.c_str(), &report);
  if (read != 0) {
    findings.push_back("te_examine_locks gave " + std::to_string(read));
    return;
  }
  for (int32_t i = 0; i < report->tableLockCount; ++i)
    addHolderFinding("a table lock", report->tableLocks[i].holder, findings);
  for (int32_t i = 0; i < report->recordLockCount; ++i)
    addHolderFinding("a record lock", report->recordLocks[i].holder, findings);
  te_examine_free(report);
}

std::string joined(const std::vector<std::string> &findings) {
  std::string verdict;
  for (const std::string &finding : findings) verdict += (verdict.empty() ? "" : "; ") + finding;
  return verdict.empty() ? "ok" : verdict;
}

}  // namespace

std::string tableIntegrity(const std::string &name) {
  std::vector<std::string> findings;
  addCheckFindings(name, findings);
  addLockFindings(name, findings);
  return joined(findings);
}

std::string tableIntegrityInOwnSession(const std::string &name, const std::string &client) {
  const int16_t started = te_session_start(client.c_str(), TE_SHARE_SHARED);
  if (started != 0) return "te_session_start gave " + std::to_string(started);
  std::string verdict = tableIntegrity(name);
  const int16_t ended = te_session_end();
  if (ended != 0) verdict += "; te_session_end gave " + std::to_string(ended);
  return verdict;
}

}  // namespace zt::testing
