// freshness_exports_test.cc: a read through the library's exports never
// answers from what the session remembers once another process has
// committed: every kind of write against every kind of read
// (freshness_rounds.h), the reader reading with PDXREAD, PDXIDXREAD,
// PDXFLDREAD and PDXNORECS, whose exports mark the engine's calls.
#include "../engine/freshness_rounds.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

using namespace engine_test::freshness;

// The table's record image: Key N, Tag A12, Value S.
#pragma pack(push, 1)
struct Image {
  double key;
  char tag[13];
  int16_t value;
};
#pragma pack(pop)

// Reads through the exports.
class ExportPort : public ReadPort {
 public:
  explicit ExportPort(const std::string &table) {
    std::snprintf(table_.name, sizeof table_.name, "%s", table.c_str());
    table_.openMode = 2;
    definition_.fieldNames = const_cast<char **>(kNames);
    definition_.fieldTypes = const_cast<char **>(kTypes);
    definition_.fieldCount = 3;
    definition_.primaryKey = {key_, 1};
  }

  int16_t open() override { return result(PDXOPEN(&table_, &definition_, 0)); }
  int16_t close() override { return result(PDXCLOSE(&table_)); }
  void callBegins() override {}  // every export is a call of its own
  Landed move(Read kind, int32_t number) override {
    switch (kind) {
      case Read::ByNumber:
        return read(number);
      case Read::Next:
        return read(PDX_NEXT);
      case Read::Prev:
        return read(PDX_PREVIOUS);
      case Read::First:
        return read(PDX_FIRST);
      case Read::Last:
        return read(PDX_LAST);
      default:
        return Landed{};
    }
  }
  Landed byKey(int32_t key) override {
    Image sought{};
    sought.key = key;
    Image image{};
    return landed(PDXIDXREAD(&table_, 1, &sought, &image, PDX_FIRST, 0, 0), image);
  }
  Landed byField(const Row &row, bool byTag) override {
    Image sought{};
    std::snprintf(sought.tag, sizeof sought.tag, "%s", row.tag);
    sought.value = row.value;
    Image image{};
    return landed(PDXFLDREAD(&table_, byTag ? 2 : 3, &sought, &image, PDX_FIRST, 0, 0), image);
  }
  int16_t count(int32_t &count) override { return result(PDXNORECS(&table_, &count)); }
  // The number last reported goes back to the same record (50 when gone).
  Landed number() override { return read(table_.recordNumber); }

 private:
  static constexpr const char *kNames[] = {"Key", "Tag", "Value"};
  static constexpr const char *kTypes[] = {"N", "A12", "S"};

  static int16_t result(const char *failure) { return failure ? PDXNOERROR() : 0; }
  Landed read(int32_t position) {
    Image image{};
    return landed(PDXREAD(&table_, position, &image, 0, 0), image);
  }
  Landed landed(const char *failure, const Image &image) {
    Landed got;
    got.code = result(failure);
    if (got.code != 0) return got;
    got.row.key = static_cast<int32_t>(image.key);
    std::snprintf(got.row.tag, sizeof got.row.tag, "%s", image.tag);
    got.row.value = image.value;
    got.number = table_.recordNumber;
    return got;
  }

  DbTable table_{};
  DbDefinition definition_{};
  int16_t key_[1] = {1};
};

TEST(FreshnessExports, TheNextExportAfterAnotherProcessesCommitSeesIt) {
  TempDir dir;
  std::string table = dir.file("t");
  runRounds(
      table, dir.file("side"),
      [&]() -> std::unique_ptr<Reader> {
        if (PDXSTART("reader", 1, 0, nullptr, 0, 1, 0, 0, 0)) return nullptr;
        return std::make_unique<Reader>(std::make_unique<ExportPort>(table));
      },
      [] { PDXSTOP(); });
}

}  // namespace
}  // namespace zt::testing
