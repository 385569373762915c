// Tables by name on a server: names, create, exists, open, close, delete,
// rename and copy through the engine's operations, and what a session that
// has a table open keeps away.
#include <chrono>
#include <thread>

#include "server_table_peers.h"

namespace server_tables_test {
namespace {

using engine_test::ops::addRecord;
using engine_test::ops::closeTable;
using engine_test::ops::gotoKey;
using engine_test::ops::readKey;
using engine_test::ops::recordCount;

// One step of a script: a peer operation on a variant of the test's name,
// and the code (and, when given, the value) it must give.
struct Step {
  const char *what;
  engine_test::PeerOp op;
  // Handed unchanged to the operation as its argument, so its meaning follows op: a table variant
  // for open or remove, a key for addRecord and gotoKey, an index number for dropIndex,
  // describeIndex and openOn.
  int32_t variant;
  int16_t code;
  int32_t value = -1;  // -1: not checked
};

// Runs the steps in order in one peer, so what one step opens is still open for the next. The
// checks are EXPECTs: a step that fails is reported under its label and the rest still run, on
// whatever state it left.
void runScript(Peer &peer, std::initializer_list<Step> steps) {
  for (const Step &step : steps) {
    Reply reply = peer.call(step.op, step.variant);
    EXPECT_EQ(reply.code, step.code) << step.what << ": " << reply.text;
    // Zero counts as a value to check, so a step ending in 0, 0 does prove that a table is absent
    // or empty; a negative value skips the check.
    if (step.value >= 0) {
      EXPECT_EQ(reply.value, step.value) << step.what;
    }
  }
}

// With a base like srvtab_12_1/Cust, the backslash variant reaches the same table, so creating
// under it gives 33, while srvtab_12_1/cust is a table of its own. The record added before the
// delete lets the count of 0 after the second create show that the new table took over nothing.
// The script deletes both tables itself because the fixture's TearDown only unsets environment
// variables.
TEST_F(ServerTablesTest, NamesMapToTablesAsWritten) {
  Peer peer("alice", base_);
  runScript(peer, {
                      {"a missing table does not exist", exists, kBase, 0, 0},
                      {"create", createKeyed, kBase, 0},
                      {"it exists", exists, kBase, 0, 1},
                      {"backslashes are slashes", exists, kBackslashes, 0, 1},
                      {"another case is another table", exists, kOtherCase, 0, 0},
                      {"create onto an existing name", createUnkeyed, kBackslashes, 33},
                      {"create the other case", createUnkeyed, kOtherCase, 0},
                      {"open", open, kBase, 0},
                      {"an empty table", recordCount, kBase, 0, 0},
                      {"add 1", addRecord, 1, 0},
                      {"close", closeTable, kBase, 0},
                      {"delete", remove, kBase, 0},
                      {"the deleted table is gone", exists, kBase, 0, 0},
                      {"the other case stays", exists, kOtherCase, 0, 1},
                      {"delete a missing table", remove, kBase, 120},
                      {"open a missing table", open, kBase, 120},
                      {"create under the name again", createKeyed, kBase, 0},
                      {"open the new table", open, kBase, 0},
                      {"nothing of the deleted one in it", recordCount, kBase, 0, 0},
                      {"close the new table", closeTable, kBase, 0},
                      {"delete the new table", remove, kBase, 0},
                      {"delete the other case", remove, kOtherCase, 0},
                  });
}

// Reply: the code of te_table_exists for a name that is null (variant 0)
// or empty (1).
Reply existsOfBadName(PeerState &, int32_t variant) {
  // Only gives the call a place to write its answer; the reply carries the code alone. The
  // operation bypasses tableName because a null name cannot be expressed as the std::string that
  // function returns.
  int16_t found = 0;
  return Reply{te_table_exists(variant == 0 ? nullptr : "", &found)};
}

TEST_F(ServerTablesTest, BadNamesAreRefusedAsForFiles) {
  Peer peer("alice", base_);
  runScript(peer, {
                      {"a null name", existsOfBadName, 0, 33},
                      {"an empty name", existsOfBadName, 1, 99},
                  });
}

// The user session holds one of two tables open at a time, so each refusal with 83 can be traced
// to that table. The operations on the other table show that an open holds back nothing else.
TEST_F(ServerTablesTest, AnOpenTableKeepsDeleteRenameAndCopyAway) {
  Peer owner("owner", base_);
  Peer user("user", base_);
  runScript(owner,
            {{"create", createUnkeyed, kBase, 0}, {"create another", createUnkeyed, kCopied, 0}});
  // Only the destination is open here, and the source is closed, so the 83 from the copy can come
  // only from its destination.
  ASSERT_EQ(user.call(open, kCopied).code, 0);
  runScript(owner, {
                       {"delete an open table", remove, kCopied, 83},
                       {"copy onto an open table", copyTo, kCopied, 83},
                   });
  ASSERT_EQ(user.call(closeTable).code, 0);
  ASSERT_EQ(user.call(open, kBase).code, 0);
  // No table has the new name, so the rename is refused for the open source and not with 33 for a
  // name already taken.
  runScript(owner, {
                       {"rename an open table", renameTo, kRenamed, 83},
                       {"the copy, closed now, can go", remove, kCopied, 0},
                   });
  ASSERT_EQ(user.call(closeTable).code, 0);
  // Deleting under the base name also shows that the refused rename left the name alone.
  runScript(owner, {{"delete once closed", remove, kBase, 0}});
}

TEST_F(ServerTablesTest, ShareModesKeepEachOtherAway) {
  Peer owner("owner", base_);
  ASSERT_EQ(owner.call(createUnkeyed, kBase).code, 0);
  {
    // The inner block ends both peers before the owner deletes. The exclusive peer never closes
    // its table, so the delete below succeeds only if the end of its process released it.
    Peer shared("shared", base_);
    Peer alone("alone", base_, TE_SHARE_SINGLE);
    ASSERT_EQ(shared.call(open, kBase).code, 0);
    EXPECT_EQ(alone.call(open, kBase).code, 10) << "an exclusive open beside a shared session";
    ASSERT_EQ(shared.call(closeTable).code, 0);
    ASSERT_EQ(alone.call(open, kBase).code, 0);
    EXPECT_EQ(shared.call(open, kBase).code, 10) << "a shared open beside an exclusive session";
    // Run after the refused shared open, to show that the attempt did not disturb the session that
    // holds the table.
    EXPECT_EQ(alone.call(recordCount).code, 0) << "the exclusive session works on";
  }
  EXPECT_EQ(owner.call(remove, kBase).code, 0) << "the sessions ended with their processes";
}

TEST_F(ServerTablesTest, AKilledSessionNoLongerKeepsDeleteAway) {
  Peer owner("owner", base_);
  ASSERT_EQ(owner.call(createUnkeyed, kBase).code, 0);
  Peer victim("victim", base_);
  ASSERT_EQ(victim.call(open, kBase).code, 0);
  // Proves that the victim's open really blocks the delete; without this, the success after the
  // kill would show nothing.
  ASSERT_EQ(owner.call(remove, kBase).code, 83);
  victim.kill();
  // The server ends the killed client's session once it sees its socket
  // closed; each try waits for the lock wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int16_t code = -1;
  // The delete comes first in the condition, so it is tried at least once and the initial -1 is
  // always overwritten. Only 83 is retried: codes 83, 83, 0 end the loop with 0, and any other
  // error ends it at once.
  while ((code = owner.call(remove, kBase).code) == 83 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  // When the deadline passes, code is still 83 and the test fails here.
  EXPECT_EQ(code, 0);
}

// A rename refuses an existing destination with 33 even when it is closed, unlike a copy, which
// replaces it. The second rename runs when the base is gone and the new name exists: the answer is
// 120, so the missing source is what gets reported.
TEST_F(ServerTablesTest, RenameMovesTheNameOnly) {
  Peer peer("alice", base_);
  runScript(peer, {
                      {"create", createKeyed, kBase, 0},
                      {"create the other", createUnkeyed, kRenamed, 0},
                      {"rename onto an existing name", renameTo, kRenamed, 33},
                      {"delete the other", remove, kRenamed, 0},
                      {"open", open, kBase, 0},
                      {"add 7", addRecord, 7, 0},
                      {"close", closeTable, kBase, 0},
                      {"rename", renameTo, kRenamed, 0},
                      {"the old name is gone", exists, kBase, 0, 0},
                      {"rename a missing table", renameTo, kRenamed, 120},
                      {"the table opens under its new name", open, kRenamed, 0},
                      {"with its record", recordCount, kRenamed, 0, 1},
                      {"close the renamed table", closeTable, kBase, 0},
                      {"delete", remove, kRenamed, 0},
                  });
}

// The destination starts unkeyed and the source keyed, so finding key 2 in the copy shows that the
// key came over with the records. Adding 3 to the copy then gives it three records while the
// source stays at two and does not find key 3, so the two share no rows.
TEST_F(ServerTablesTest, CopyMakesAnotherTableAndReplacesAClosedOne) {
  Peer peer("alice", base_);
  runScript(peer,
            {
                {"copy a missing table", copyTo, kCopied, 120},
                {"create keyed", createKeyed, kBase, 0},
                {"copy onto itself", copyTo, kBase, 33},
                {"create the destination", createUnkeyed, kCopied, 0},
                {"open the source", open, kBase, 0},
                {"add 1", addRecord, 1, 0},
                {"add 2", addRecord, 2, 0},
                {"close the source", closeTable, kBase, 0},
                {"copy over the closed destination", copyTo, kCopied, 0},
                {"the copy's stamp came along", open, kCopied, 0},
                {"the copy has the records", recordCount, kCopied, 0, 2},
                {"found by key", gotoKey, 2, 0},
                {"read whole", readKey, 0, 0, 2},
                {"the copy takes new records", addRecord, 3, 0},
                {"and counts them", recordCount, kCopied, 0, 3},
                {"close the copy", closeTable, kCopied, 0},
                {"the source kept its own", open, kBase, 0},
                {"two records", recordCount, kBase, 0, 2},
                {"the copy's new key is not in the source", gotoKey, 3, TE_ERR_RECORD_NOT_FOUND},
                {"close the source again", closeTable, kBase, 0},
                {"delete the source", remove, kBase, 0},
                {"the copy stands alone", open, kCopied, 0},
                {"three records", recordCount, kCopied, 0, 3},
                {"close it", closeTable, kCopied, 0},
                {"delete the copy", remove, kCopied, 0},
            });
}

TEST_F(ServerTablesTest, IndexChangesNeedTheTableClosed) {
  Peer owner("owner", base_);
  Peer user("user", base_);
  // describeIndex asks for the name ending in .X3 and must get field number 3 back; field 2 has no
  // index, so its name is not found.
  runScript(owner, {
                       {"add a key to a missing table", addPrimary, kBase, 120},
                       {"create", createUnkeyed, kBase, 0},
                       {"add the key", addPrimary, kBase, 0},
                       {"add a secondary index", addSecondary, kBase, 0},
                       {"describe it", describeIndex, kLabelIndex, 0, kLabelIndex},
                       {"describe one that is not there", describeIndex, 2, TE_ERR_INDEX_NOT_FOUND},
                   });
  ASSERT_EQ(user.call(open, kBase).code, 0);
  runScript(owner, {
                       {"drop the secondary of an open table", dropIndex, kLabelIndex, 83},
                       {"add a key to an open table", addPrimary, kBase, 83},
                   });
  ASSERT_EQ(user.call(closeTable).code, 0);
  // The secondary goes first, so opening on index 3 must fail while the primary key is still
  // there. Index 0 is the primary, and the table still opens without it.
  runScript(owner, {
                       {"drop the secondary", dropIndex, kLabelIndex, 0},
                       {"drop it again", dropIndex, kLabelIndex, TE_ERR_INDEX_NOT_FOUND},
                       {"open in the secondary order", openOn, kLabelIndex, TE_ERR_INDEX_NOT_FOUND},
                       {"drop the key", dropIndex, 0, 0},
                       {"an unkeyed table opens", open, kBase, 0},
                       {"close", closeTable, kBase, 0},
                       {"delete", remove, kBase, 0},
                   });
}

// What a broken stamp row looks like to the next open, and the key added
// again (as PDXOPEN's one rebuild does) mending it.
struct BrokenStamp {
  const char *what;
  const char *stamp;  // "" removes the row
  // A stamp that is absent or carries another identity makes the index out of date; text that is
  // not a stamp makes it corrupted.
  int16_t openCode;
};

// Each case relies on the one before: adding the key again leaves a good stamp, and the close lets
// the next round's index change through, which an open table would refuse with 83.
TEST_F(ServerTablesTest, AKeyAddedAgainMendsABrokenStamp) {
  const BrokenStamp cases[] = {
      {"a missing stamp", "", TE_ERR_PRIMARY_INDEX_OUT_OF_DATE},
      {"another table's stamp", "tabengine primary index stamp 1\nidentity 0\nkey 1\n",
       TE_ERR_PRIMARY_INDEX_OUT_OF_DATE},
      {"no stamp at all", "garbage", TE_ERR_PRIMARY_INDEX_CORRUPTED},
  };
  Peer peer("alice", base_);
  ASSERT_EQ(peer.call(createKeyed, kBase).code, 0);
  for (const BrokenStamp &broken : cases) {
    SCOPED_TRACE(broken.what);
    // Runs in the test's own process over a separate connection and commits before returning, so
    // the peer's next open reads the changed stamp.
    breakStamp(base_, broken.stamp);
    // The same peer adds the key right after its refused open, which also shows that a refused
    // open does not keep the table in use.
    runScript(peer, {
                        {"the open refuses", open, kBase, broken.openCode},
                        {"add the key again", addPrimary, kBase, 0},
                        {"the open succeeds", open, kBase, 0},
                        {"close", closeTable, kBase, 0},
                    });
  }
  EXPECT_EQ(peer.call(remove, kBase).code, 0);
}

}  // namespace
}  // namespace server_tables_test
