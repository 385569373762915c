// scoped_pragmas.cc: connection settings for the while.
#include "scoped_pragmas.h"

#include <string>

namespace te {

namespace {
void setPragma(Connection &db, const PragmaValue &setting) {
  db.execute(
      ("PRAGMA " + std::string(setting.pragma) + " = " + std::to_string(setting.value)).c_str());
}
}  // namespace

ScopedPragmas::ScopedPragmas(Connection &db, std::initializer_list<PragmaValue> settings)
    : db_(db) {
  // A connection without such settings holds none for the while.
  if (!db.takesPragmas()) return;
  std::vector<PragmaValue> earlier;
  for (const PragmaValue &setting : settings)
    earlier.push_back({setting.pragma, std::stoll(db.firstText(
                                           ("PRAGMA " + std::string(setting.pragma)).c_str()))});
  for (const PragmaValue &setting : settings) setPragma(db, setting);
  earlier_ = std::move(earlier);
}

ScopedPragmas::~ScopedPragmas() {
  for (const PragmaValue &setting : earlier_) try {
      setPragma(db_, setting);
    } catch (...) {
      // A setting that stays costs memory at most.
    }
}

}  // namespace te
