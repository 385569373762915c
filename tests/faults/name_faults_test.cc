// name_faults_test.cc: the fault loop over the exports that work on a
// table by its name: the indexes (PDXINDEXADD of each kind, PDXINDEXMAP,
// PDXINDEXDROP, PDXINDEXQUERY) and the table files (PDXEXIST of a table
// that exists and of one that does not, PDXCOPY, PDXTABDELETE,
// PDXTABRENAME). Every failure is reported naming the first table name
// given; nothing is undone, and the same call works once the engine
// fails no more.
#include <functional>

#include "../tables/tables_fixture.h"
#include "fault_loop.h"

namespace zt::testing {
namespace {

struct ByNameCase {
  const char *label;
  std::function<const char *()> act;
  std::function<void(ScriptedEngine &)> script = {};
};

void PrintTo(const ByNameCase &c, std::ostream *out) {
  *out << c.label;
}

// The table every case names first.
const std::string kOrders = "ORDERS";

int16_t primaryKey[] = {1};
int16_t cityField[] = {3};
int16_t nameAndCity[] = {2, 3};
int16_t indexNumber = 0;
const int16_t queriedIndex = 10;

const ByNameCase kIndexCases[] = {
    {"PrimaryKey", [] { return PDXINDEXADD("ORDERS", primaryKey, 1, 1); }},
    {"SecondaryOnOneField", [] { return PDXINDEXADD("ORDERS", cityField, 1, 2); }},
    {"SecondaryOnTwoFieldsIsComposite", [] { return PDXINDEXADD("ORDERS", nameAndCity, 2, 2); }},
    {"CompositeOnOneField", [] { return PDXINDEXADD("ORDERS", nameAndCity, 1, 3); }},
    {"Map", [] { return PDXINDEXMAP("ORDERS", nameAndCity, 2, 1, &indexNumber); }},
    {"Drop", [] { return PDXINDEXDROP("ORDERS"); }},
    {"Query", [] { return PDXINDEXQUERY("ORDERS", &queriedIndex); }},
};

const ByNameCase kTableFileCases[] = {
    {"ExistingTable", [] { return PDXEXIST("ORDERS"); },
     [](ScriptedEngine &engine) { engine.on(EngineOp::TableExists, withValue(1)); }},
    {"MissingTable", [] { return PDXEXIST("ORDERS"); }},
    {"Copy", [] { return PDXCOPY("ORDERS", "BACKUP"); }},
    {"Delete", [] { return PDXTABDELETE("ORDERS"); }},
    {"Rename", [] { return PDXTABRENAME("ORDERS", "ARCHIVE"); }},
};

class ByNameFaultTest : public TablesTest, public ::testing::WithParamInterface<ByNameCase> {
 protected:
  FaultLoop loop_{engine_, boxes_};
};

TEST_P(ByNameFaultTest, EveryCallFailsByTheRules) {
  const ByNameCase &c = GetParam();
  loop_.run(FaultScenario{
      .name = c.label,
      .prepare =
          [&] {
            if (c.script) c.script(engine_);
          },
      .act = c.act,
      .expect = [](const Outcome &o) { return reported(o, kOrders); },
      .after =
          [&](const Outcome &o) {
            engine_.reset();
            if (c.script) c.script(engine_);
            const char *again = c.act();
            EXPECT_EQ(again ? std::optional<std::string>(again) : std::nullopt, o.clean.text);
          },
  });
}

std::string labelOf(const ::testing::TestParamInfo<ByNameCase> &info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Indexes, ByNameFaultTest, ::testing::ValuesIn(kIndexCases), labelOf);
INSTANTIATE_TEST_SUITE_P(TableFiles, ByNameFaultTest, ::testing::ValuesIn(kTableFileCases),
                         labelOf);

}  // namespace
}  // namespace zt::testing
