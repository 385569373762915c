// multi_freshness_test.cc: a read through the engine never answers from
// what a session remembers once another process has committed: every kind
// of write against every kind of read (freshness_rounds.h), with the
// reader marking its calls (te_call_begin, as the library does) and
// without.
#include "freshness_rounds.h"

namespace engine_test {
namespace {

using namespace freshness;

// Reads through the engine's operations.
class EnginePort : public ReadPort {
 public:
  EnginePort(std::string table, bool marksCalls) : table_(std::move(table)), marks_(marksCalls) {}

  // The buffer is opened from the handle, so the table comes first; the first code that is not 0
  // is returned.
  int16_t open() override {
    int16_t code = te_table_open(table_.c_str(), &handle_, 0, 0);
    return code ? code : te_buffer_open(handle_, &buffer_);
  }
  int16_t close() override { return te_table_close(handle_); }
  void callBegins() override {
    if (marks_) expectCode(te_call_begin(), 0, "call begin");
  }
  // Only ByNumber uses the number. A kind that is no move gives a default Landed without touching
  // the engine.
  Landed move(Read kind, int32_t number) override {
    switch (kind) {
      case Read::ByNumber:
        return landed(te_goto_number(handle_, number));
      case Read::Next:
        return landed(te_goto_next(handle_));
      case Read::Prev:
        return landed(te_goto_prev(handle_));
      case Read::First:
        return landed(te_goto_first(handle_));
      case Read::Last:
        return landed(te_goto_last(handle_));
      default:
        return Landed{};
    }
  }
  // The key goes into field 1 of the same buffer that read() then fills with the record found.
  Landed byKey(int32_t key) override {
    expectCode(te_put_number(buffer_, 1, key), 0, "put key");
    return landed(te_search_key(handle_, buffer_, 1, TE_SEARCH_FIRST));
  }
  // The tag is field 2 and the value field 3; the search must name the field that was just filled.
  Landed byField(const Row &row, bool byTag) override {
    int16_t put = byTag ? te_put_alpha(buffer_, 2, row.tag) : te_put_short(buffer_, 3, row.value);
    expectCode(put, 0, "put field");
    return landed(te_search_field(handle_, buffer_, byTag ? 2 : 3, TE_SEARCH_FIRST));
  }
  int16_t count(int32_t &count) override { return te_record_count(handle_, &count); }
  Landed number() override {
    Landed got;
    // The current record number is asked for first and the row read after it, with no move in
    // between.
    got.code = te_record_number(handle_, &got.number);
    if (got.code == 0) got.code = read(got.row);
    return got;
  }

 private:
  // What a move or search that gave `code` landed on.
  Landed landed(int16_t code) {
    // After a failed move the row is not read, so the caller gets the move's own code. The number
    // is asked for only once the row was read.
    Landed got;
    got.code = code;
    if (code != 0) return got;
    got.code = read(got.row);
    if (got.code == 0) got.code = te_record_number(handle_, &got.number);
    return got;
  }
  int16_t read(Row &row) {
    // Each step runs only if those before it succeeded. The key comes out as a double and stays 0
    // if a step fails before it is fetched.
    double key = 0;
    int16_t code = te_record_get(handle_, buffer_);
    if (!code) code = te_get_number(buffer_, 1, &key);
    if (!code) code = te_get_alpha(buffer_, 2, sizeof row.tag, row.tag);
    if (!code) code = te_get_short(buffer_, 3, &row.value);
    row.key = static_cast<int32_t>(key);
    return code;
  }

  std::string table_;
  bool marks_;
  uint16_t handle_ = 0, buffer_ = 0;
};

// The parameter says whether the reader marks its calls with te_call_begin.
class multi_freshness : public ::testing::TestWithParam<bool> {
 protected:
  zt::testing::TempDir dir_;
};

TEST_P(multi_freshness, TheNextReadAfterAnotherProcessesCommitSeesIt) {
  bool marksCalls = GetParam();
  std::string table = dir_.file("t");
  runRounds(
      table, dir_.file("side"),
      [&]() -> std::unique_ptr<Reader> {
        // The session starts before the port exists, because opening the table needs it; a failed
        // start gives a null reader.
        if (te_session_start("reader", TE_SHARE_SHARED)) return nullptr;
        return std::make_unique<Reader>(std::make_unique<EnginePort>(table, marksCalls));
      },
      [] { te_session_end(); });
}

INSTANTIATE_TEST_SUITE_P(Calls, multi_freshness, ::testing::Values(true, false),
                         [](const auto &info) {
                           // Names the two runs "marked" and "unmarked" in the test output.
                           return std::string(info.param ? "marked" : "unmarked");
                         });

}  // namespace
}  // namespace engine_test
