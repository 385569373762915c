// single_tables_test.cc: tables by name: create (10), exists (53), open (8)
// and close (9), delete (12), copy (13) and rename (14), with the primary
// index stamp (NAME.px beside a file, a row on the server), and damaged
// or foreign files.
#include <sqlite3.h>

#include <fstream>

#include "single_fixture.h"
#include "stored_table.h"
#include "test_server.h"

namespace engine_test {
namespace {

using single_tables = EngineTest;

// Why the tests of a name's folder do not run on the server.
constexpr const char *kFolderIsName =
    "a table's folder (on the server a name's folder part is only part of the name)";

// The stream is a temporary, destroyed at the end of the statement, so the file is written and
// closed before the function returns. Empty `bytes` still create the file.
void writeFile(const std::string &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Takes a full path, unlike createTable and openTable, which take the bare name. The flag starts
// at -1, so a call that never sets it is mistaken for neither answer.
int16_t existsFlag(const std::string &table) {
  int16_t flag = -1;
  EXPECT_EQ(te_table_exists(table.c_str(), &flag), 0);
  return flag;
}

// Starts at -1 for the same reason: an unset count must not look like an empty table.
int32_t recordCount(uint16_t table) {
  int32_t count = -1;
  EXPECT_EQ(te_record_count(table, &count), 0);
  return count;
}

TEST_F(single_tables, CreateAcceptsEveryFieldTypeInEitherCase) {
  // Includes both ends of the lengths, 1 and 255 for A and 1 and 240 for M. Leading zeros are
  // accepted in "A007".
  for (const char *type : {"A1", "a255", "A007", "N", "n", "S", "s", "D", "d", "M1", "m240"}) {
    // The type is part of the name, so each one gets its own table. "N" and "n" make t_N and t_n,
    // which must count as two names.
    std::string name = std::string("t_") + type;
    EXPECT_EQ(createTable(name, {{"F", type}}), 0) << type;
    EXPECT_EQ(existsFlag(path(name)), 1) << type;
  }
}

TEST_F(single_tables, CreateRefusesTypesItDoesNotKnowWith33) {
  // Lengths just outside the ranges, a missing length, a length on a type that has none, signs and
  // trailing characters. "A000000001" is refused although its value is 1 and "A007" passes, so the
  // number of digits matters too.
  for (const char *type : {"", "A", "A0", "A256", "M", "M0", "M241", "N1", "S ", "Dx", "X", "A1x",
                           "A-1", "A+5", "A000000001"}) {
    EXPECT_EQ(createTable("t", {{"F", type}}), 33) << "'" << type << "'";
    // A refused create leaves no file, which also keeps the name "t" free for the next type.
    EXPECT_FALSE(fileExists("t.db")) << type;
  }
}

TEST_F(single_tables, CreateRefusesBadFieldNamesWith74) {
  // 25 characters is the longest field name; the second entry of the list below has one more.
  std::string longest(25, 'n');
  EXPECT_EQ(createTable("fits", {{longest, "S"}}), 0);
  // Names that differ only in case count as the same, and the last entry shows that the two need
  // not be neighbours: "a" and "A" have "b" between them.
  const std::vector<std::vector<Field>> bad = {
      {{"", "S"}},
      {{longest + "x", "S"}},
      {{"Name", "S"}, {"NAME", "N"}},
      {{"a", "S"}, {"b", "S"}, {"A", "S"}},
  };
  for (const auto &fields : bad) EXPECT_EQ(createTable("t", fields), 74) << fields.front().name;
}

TEST_F(single_tables, CreateRefusesFieldCountsOutside1To255AndNullArgumentsWith33) {
  std::vector<Field> many;
  for (int i = 0; i < 256; ++i) many.push_back({"f" + std::to_string(i), "S"});
  EXPECT_EQ(createTable("t", many), 33);
  // One field fewer makes 255, the highest count accepted.
  many.pop_back();
  EXPECT_EQ(createTable("t", many), 0);
  const char *names[] = {"a"};
  const char *types[] = {"S"};
  EXPECT_EQ(te_table_create(path("u").c_str(), 0, names, types), 33);
  EXPECT_EQ(te_table_create(path("u").c_str(), -1, names, types), 33);
  EXPECT_EQ(te_table_create(path("u").c_str(), 1, nullptr, types), 33);
  EXPECT_EQ(te_table_create(path("u").c_str(), 1, names, nullptr), 33);
  const char *nullType[] = {nullptr};
  EXPECT_EQ(te_table_create(path("u").c_str(), 1, names, nullType), 33);
  // A null name is a null pointer like any other, not a bad name (74).
  const char *nullName[] = {"a", nullptr};
  const char *twoTypes[] = {"S", "S"};
  EXPECT_EQ(te_table_create(path("u").c_str(), 2, nullName, twoTypes), 33);
  EXPECT_FALSE(fileExists("u.db"));
}

TEST_F(single_tables, CreateNeverReplacesATable) {
  ASSERT_EQ(createTable("t", kNameAge), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(addRow(table, buffer, "kept", 1), 0);
  ASSERT_EQ(te_table_close(table), 0);
  // The refusal must leave the stored table as it was, so the record is counted again through a
  // new handle.
  EXPECT_EQ(createTable("t", kNameAge), 33);
  table = openTable("t");
  EXPECT_EQ(recordCount(table), 1);
}

TEST_F(single_tables, CreateNeedsItsFolder) {
  SKIP_ON_SERVER(kFolderIsName);
  EXPECT_EQ(createTable("missing/t", kNameAge), 2);
}

TEST_F(single_tables, TableNamesAreAnyPathTheFileSystemTakes) {
  // Quotes and semicolons have a meaning in SQL, and "file:" begins a URI for SQLite; here they
  // are plain parts of a name. An ending in the name is not taken for the file's: "x.db" is stored
  // as x.db.db.
  for (const char *name : {"with blank", "semi;colon", "quo'te", "dq\"uote", "file:uri", "x.db"}) {
    ASSERT_EQ(createTable(name, kNameAge), 0) << name;
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    EXPECT_EQ(addRow(table, buffer, name, 1), 0) << name;
    EXPECT_EQ(te_table_close(table), 0);
    EXPECT_TRUE(fileExists(std::string(name) + ".db")) << name;
  }
}

TEST_F(single_tables, EmptyTrailingSlashOrOverlongNamesGive99) {
  int16_t flag = 0;
  uint16_t handle = 0;
  const char *names[] = {"a"};
  const char *types[] = {"S"};
  // 240 characters in the last part of the path are too many, while the 200 of the create below
  // still pass.
  std::string longName = path(std::string(240, 'n'));
  std::string longPath = path(std::string(5000, 'p'));
  for (const std::string &name : {std::string(""), path("folder/"), longName, longPath}) {
    // The size labels a failure, as the longest of these names has more than 5000 characters.
    EXPECT_EQ(te_table_exists(name.c_str(), &flag), 99) << name.size();
    EXPECT_EQ(te_table_create(name.c_str(), 1, names, types), 99) << name.size();
    EXPECT_EQ(te_table_open(name.c_str(), &handle, 0, 1), 99) << name.size();
  }
  EXPECT_EQ(createTable(std::string(200, 'n'), kNameAge), 0);
  // A null pointer is a bad argument, 33, and not a bad name, 99.
  EXPECT_EQ(te_table_exists(nullptr, &flag), 33);
  EXPECT_EQ(te_table_exists(path("t").c_str(), nullptr), 33);
}

TEST_F(single_tables, ExistsTellsWhetherTheTableIsThere) {
  EXPECT_EQ(existsFlag(path("t")), 0);
  ASSERT_EQ(createTable("t", kNameAge), 0);
  EXPECT_EQ(existsFlag(path("t")), 1);
}

TEST_F(single_tables, OpenOfAMissingTableGives120AndOfAMissingIndex121) {
  // A recognisable value: the check after the failed opens shows that none of them wrote to the
  // handle.
  uint16_t handle = 0xBEEF;
  EXPECT_EQ(te_table_open(path("none").c_str(), &handle, 0, 1), 120);
  ASSERT_EQ(createTable("t", kNameAge), 0);
  // The table has neither key nor index, so even the numbers of its two fields, 1 and 2, name no
  // index.
  for (int16_t index : {1, 2, 3, -1, 300})
    EXPECT_EQ(te_table_open(path("t").c_str(), &handle, index, 1), 121) << index;
  EXPECT_EQ(handle, 0xBEEF);
  EXPECT_EQ(te_table_open(path("t").c_str(), nullptr, 0, 1), 33);
}

TEST_F(single_tables, ClosingATableClosesItsBuffers) {
  ASSERT_EQ(createTable("t", kNameAge), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(te_table_close(table), 0);
  EXPECT_EQ(te_table_close(table), 76);
  // Closing the table took its buffer along, so the buffer handle is unknown although nothing
  // closed it directly.
  EXPECT_EQ(te_buffer_empty(buffer), 104);
}

TEST_F(single_tables, SaveSucceedsWithAndWithoutOpenTables) {
  // With no table open there is nothing to write, which counts as success.
  EXPECT_EQ(te_save(), 0);
  ASSERT_EQ(createTable("t", kNameAge), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(addRow(table, buffer, "kept", 1), 0);
  EXPECT_EQ(te_save(), 0);
  ASSERT_EQ(te_table_close(table), 0);
  table = openTable("t");
  EXPECT_EQ(recordCount(table), 1);
}

// A file at NAME.db that is not one of this engine's tables.
struct Foreign {
  const char *what;
  std::function<void(const std::string &db)> make;
};

TEST_F(single_tables, ADamagedOrForeignTableFileGives6) {
  // sqlite3_open creates a missing file, so the same helper makes a new database and alters a
  // copied one. The handle is closed before the engine opens the file. ASSERT needs a function
  // that returns void, which this lambda does.
  auto sqliteFile = [](const std::string &db, const char *sql) {
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  };
  const std::vector<Foreign> files = {
      {"empty file", [](const std::string &db) { writeFile(db, ""); }},
      {"text", [](const std::string &db) { writeFile(db, std::string(5000, 'x')); }},
      {"another program's database",
       [&](const std::string &db) { sqliteFile(db, "CREATE TABLE people(name TEXT)"); }},
      {"a table marked as another engine's",
       [&](const std::string &db) {
         std::filesystem::copy_file(path("good.db"), db);
         sqliteFile(db, "UPDATE te_meta SET value = 'other' WHERE key = 'engine'");
       }},
      {"a table without its records",
       [&](const std::string &db) {
         std::filesystem::copy_file(path("good.db"), db);
         sqliteFile(db, "DROP TABLE te_records");
       }},
      {"a field catalog with a bad type",
       [&](const std::string &db) {
         std::filesystem::copy_file(path("good.db"), db);
         sqliteFile(db, "UPDATE te_fields SET type = 'Q'");
       }},
      {"a damaged page",
       [&](const std::string &db) {
         std::filesystem::copy_file(path("good.db"), db);
         // Opened for reading and writing without truncation, so the text replaces just the start
         // of the file, where SQLite keeps its header, and the rest stays as copied.
         std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(0);
         file << "garbage header   ";
       }},
  };
  // Several of the makers above copy good.db. They run inside the loop, so the table must exist by
  // then, though not before the list is built.
  ASSERT_EQ(createTable("good", kNameAge), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = "bad" + std::to_string(i);
    files[i].make(path(name + ".db"));
    uint16_t handle = 0;
    EXPECT_EQ(te_table_open(path(name).c_str(), &handle, 0, 1), 6) << files[i].what;
    int16_t f = 1, indexNo, count, mode, maintained;
    // A field name of up to 25 characters and the terminating null.
    char field[26];
    EXPECT_EQ(
        te_index_describe(path(name + ".X01").c_str(), field, &indexNo, &count, &mode, &maintained),
        6)
        << files[i].what;
    EXPECT_EQ(te_index_add(path(name).c_str(), 1, &f, TE_INDEX_PRIMARY), 6) << files[i].what;
    EXPECT_EQ(te_table_copy(path(name).c_str(), path("copy").c_str()), 6) << files[i].what;
    // Deleting is the one operation here that does not need a readable table, so a damaged one can
    // still be removed.
    EXPECT_EQ(te_table_delete(path(name).c_str()), 0) << files[i].what;
    EXPECT_FALSE(fileExists(name + ".db"));
  }
}

// A keyed table with three records, closed.
class StampTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", kNameAge), 0);
    // The key is added while the table is empty, and the records follow out of order, so a result
    // of a, b, c comes from the key.
    ASSERT_EQ(addKey("t", 1), 0);
    uint16_t table = openTable("t");
    uint16_t buffer = openBuffer(table);
    for (const char *name : {"c", "a", "b"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
    ASSERT_EQ(te_table_close(table), 0);
  }
  // Returns the code of opening the table and closes it again on success. A handle left open would
  // make later deletes and renames fail with 83.
  int16_t openCode(const std::string &name) {
    uint16_t handle = 0;
    int16_t code = te_table_open(path(name).c_str(), &handle, 0, 1);
    if (code == 0) te_table_close(handle);
    return code;
  }
};
using single_stamp = StampTest;

TEST_F(single_stamp, OpenGives8WithoutTheStampUntilTheKeyIsAddedAgain) {
  ASSERT_TRUE(storedStamp(path("t")));
  // std::nullopt takes the stamp away, while the table with its key and records stays as it is.
  storeStamp(path("t"), std::nullopt);
  EXPECT_EQ(openCode("t"), 8);
  // Adding the same key again is allowed on a table that cannot be opened for want of its stamp.
  // It writes a new stamp and keeps the records, as the listing below shows.
  ASSERT_EQ(addKey("t", 1), 0);
  EXPECT_TRUE(storedStamp(path("t")));
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  EXPECT_EQ(allTexts(table, buffer), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(single_stamp, AnotherTablesStampGives8AndAStampThatIsNoneGives7) {
  ASSERT_EQ(createTable("other", kNameAge), 0);
  ASSERT_EQ(addKey("other", 1), 0);
  // A real stamp, but one made for another table: the result is 8, as if there were none. Text
  // that is no stamp at all gives 7.
  storeStamp(path("t"), storedStamp(path("other")));
  EXPECT_EQ(openCode("t"), 8);
  storeStamp(path("t"), "not a stamp");
  EXPECT_EQ(openCode("t"), 7);
}

TEST_F(single_stamp, AStampFileThatIsAFolderGives7) {
  SKIP_ON_SERVER("a stamp file that is a folder");
  // The file has to go first, since a folder cannot be created at a path that a file holds.
  std::filesystem::remove(path("t.px"));
  std::filesystem::create_directory(path("t.px"));
  EXPECT_EQ(openCode("t"), 7);
}

// The stamp belongs to the key and not to the records: after an add and a delete it must be equal
// to the one read before.
TEST_F(single_stamp, RecordWritesLeaveTheStampAlone) {
  const std::optional<std::string> before = storedStamp(path("t"));
  ASSERT_TRUE(before);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(addRow(table, buffer, "d", 1), 0);
  ASSERT_EQ(te_record_delete(table), 0);
  ASSERT_EQ(te_table_close(table), 0);
  EXPECT_EQ(storedStamp(path("t")), before);
}

TEST_F(single_stamp, DeleteRemovesEveryFileOfTheTable) {
  EXPECT_EQ(te_table_delete(path("t").c_str()), 0);
  // Besides the table and its stamp these are the lock file and the two files SQLite keeps next to
  // a database in write-ahead log mode.
  for (const char *file : {"t.db", "t.px", "t.lck", "t.db-wal", "t.db-shm"})
    EXPECT_FALSE(fileExists(file)) << file;
  EXPECT_EQ(te_table_delete(path("t").c_str()), 120);
}

// The handle that stands in the way belongs to this very session, so a session's own open tables
// count as well.
TEST_F(single_stamp, DeleteRenameAndIndexChangesNeedATableNobodyHasOpen) {
  uint16_t table = openTable("t");
  int16_t field = 2, number = 0;
  EXPECT_EQ(te_table_delete(path("t").c_str()), 83);
  EXPECT_EQ(te_table_rename(path("t").c_str(), path("u").c_str()), 83);
  EXPECT_EQ(te_index_add(path("t").c_str(), 1, &field, TE_INDEX_SECONDARY), 83);
  EXPECT_EQ(te_index_drop(path("t").c_str(), 0), 83);
  EXPECT_EQ(te_index_map(path("t").c_str(), 1, &field, "2", 1, &number), 83);
  // The five refused calls have changed nothing: the handle still works and sees all three
  // records.
  EXPECT_EQ(recordCount(table), 3);
  ASSERT_EQ(te_table_close(table), 0);
  // The same rename succeeds once the handle is closed, so the open table was the only obstacle.
  EXPECT_EQ(te_table_rename(path("t").c_str(), path("u").c_str()), 0);
}

TEST_F(single_stamp, RenameTakesTheRecordsAndTheStampAlong) {
  ASSERT_EQ(te_table_rename(path("t").c_str(), path("u").c_str()), 0);
  EXPECT_EQ(existsFlag(path("t")), 0);
  EXPECT_FALSE(fileExists("t.px"));
  // The stamp stays valid under the new name, so it is not tied to the table's name.
  EXPECT_EQ(openCode("u"), 0);
  uint16_t table = openTable("u");
  EXPECT_EQ(recordCount(table), 3);
}

TEST_F(single_stamp, RenameRefusesAMissingSourceAndAnExistingDestination) {
  ASSERT_EQ(createTable("u", kNameAge), 0);
  // A rename does not replace an existing table, whereas te_table_copy does.
  EXPECT_EQ(te_table_rename(path("t").c_str(), path("u").c_str()), 33);
  EXPECT_EQ(te_table_rename(path("none").c_str(), path("v").c_str()), 120);
  EXPECT_EQ(openCode("t"), 0);
}

TEST_F(single_stamp, RenameAndCopyNeedTheDestinationsFolder) {
  SKIP_ON_SERVER(kFolderIsName);
  EXPECT_EQ(te_table_rename(path("t").c_str(), path("missing/v").c_str()), 2);
  EXPECT_EQ(te_table_copy(path("t").c_str(), path("missing/x").c_str()), 2);
  EXPECT_EQ(openCode("t"), 0);
}

TEST_F(single_stamp, CopyTakesASnapshotOfAnOpenSourceWithItsStamp) {
  uint16_t source = openTable("t");
  // Unlike a rename, a copy works while its source is open, and the source's handle remains usable
  // afterwards.
  ASSERT_EQ(te_table_copy(path("t").c_str(), path("copy").c_str()), 0);
  EXPECT_EQ(recordCount(source), 3);
  EXPECT_EQ(openCode("copy"), 0);
  uint16_t copy = openTable("copy");
  uint16_t buffer = openBuffer(copy);
  EXPECT_EQ(allTexts(copy, buffer), (std::vector<std::string>{"a", "b", "c"}));
  // The copy is a table of its own: its stamp is not the source's.
  ASSERT_EQ(te_table_close(copy), 0);
  // The copy opened with its own stamp above. With the source's stamp in its place it gives 8,
  // which shows that the two differ although the records are the same.
  storeStamp(path("copy"), storedStamp(path("t")));
  EXPECT_EQ(openCode("copy"), 8);
}

TEST_F(single_stamp, CopyReplacesADestinationUnlessItIsOpen) {
  // Its only field differs from those of "t", so the copy has to replace the whole table and not
  // just fill in records.
  ASSERT_EQ(createTable("dest", {{"Other", "N"}}), 0);
  uint16_t dest = openTable("dest");
  EXPECT_EQ(te_table_copy(path("t").c_str(), path("dest").c_str()), 83);
  ASSERT_EQ(te_table_close(dest), 0);
  ASSERT_EQ(te_table_copy(path("t").c_str(), path("dest").c_str()), 0);
  dest = openTable("dest");
  EXPECT_EQ(recordCount(dest), 3);
  EXPECT_EQ(te_table_copy(path("none").c_str(), path("x").c_str()), 120);
  // A table cannot be copied onto itself.
  EXPECT_EQ(te_table_copy(path("t").c_str(), path("t").c_str()), 33);
}

TEST_F(single_stamp, ACopyOfAnOutOfDateTableIsOutOfDateToo) {
  storeStamp(path("t"), std::nullopt);
  // Copying succeeds although opening the source would give 8. The copy gets no stamp either, so
  // copying is no way round adding the key again.
  ASSERT_EQ(te_table_copy(path("t").c_str(), path("copy").c_str()), 0);
  EXPECT_FALSE(storedStamp(path("copy")));
  EXPECT_EQ(openCode("copy"), 8);
}

}  // namespace
}  // namespace engine_test
