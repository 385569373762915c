// record_fields_fuzz.cc: fuzz target for the record layout and the field
// transfer of ZAMTABLE.
//
// The input gives a table definition of arbitrary type strings, a record
// image (and a key image) of that layout with arbitrary bytes, the scripted
// engine's answers (result codes, values, texts, blob sizes) and a series
// of calls: putRecordFields, getRecordFields, PDXWRITE, PDXREAD, PDXIDXREAD,
// PDXFLDREAD, PDXDELETE, PDXFREE and PDXRECUNLOCK. The harness keeps the
// caller's side of the contract: each image is exactly as large as its
// layout, memo text pointers are null or blocks of ZAMALLOC, and before a
// read into the image it releases the texts the image owns. Any memory
// fault, a sanitizer report or a memo block freed twice (ZAMSHARE's "Free
// Memory Error") is a defect of the library.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "field_transfer.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"
#include "record_layout.h"
#include "scripted_engine.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamshare.h"
#include "zamtable.h"

namespace {

using fuzz::FuzzInput;
using zt::testing::Reply;
using zt::testing::ScriptedEngine;

constexpr int kMaxFields = 24;

// The engine operations whose answers the input scripts: those of the
// transfer, the reads, the writes and the locks around them.
constexpr int kScriptedOps[] = {21, 27, 24, 25, 28, 45, 89, 94, 90, 23, 33, 30, 31, 34,
                                44, 88, 92, 93, 95, 16, 17, 18, 36, 37, 38, 39, 40, 46,
                                47, 55, 69, 70, 72, 67, 68, 73, 74, 91, 63, 41, 56, 76};
// Result codes worth meeting more often than a random number would.
constexpr int16_t kResults[] = {9,   30,  31, 33,  40,  41,  50,    53,    54,
                                59,  75,  89, 101, 102, 104, 105,   110,   117,
                                119, 126, -1, 200, 250, 251, 32767, -32768};
// Positions worth meeting: the position codes and a few record numbers.
constexpr int32_t kPositions[] = {0, -1, -2, -3, -4, -5, -6, 1, 2, 3, 1000, INT32_MAX, INT32_MIN};

// Message boxes answer OK silently, except the one that tells a block was
// freed that is not live: the library gave up a memo text it no longer
// owned.
int16_t quietMessages(const char *text) {
  if (std::strncmp(text, "Free Memory Error", 17) == 0) {
    std::fprintf(stderr, "double release of a memo text: %s\n", text);
    std::abort();
  }
  return 1;
}

// A type string: mostly a known letter and a width, sometimes raw bytes.
std::string typeString(FuzzInput &in) {
  static const char kLetters[] = "ASNDMasndmZ";
  uint8_t choice = in.u8();
  if (choice >= 224) return fuzz::beforeNul(in.text(8));
  std::string type(1, kLetters[choice % 11]);
  if (choice & 0x10) return type;  // a bare letter
  uint32_t width = choice & 0x20 ? in.u16() : in.u8() % 48;
  type += std::to_string(width);
  if (choice & 0x40) type += fuzz::beforeNul(in.text(3));  // what follows the digits
  return type;
}

Reply scriptedReply(FuzzInput &in) {
  Reply reply;
  uint8_t result = in.u8();
  reply.result = result < 176   ? 0
                 : result < 250 ? kResults[result % std::size(kResults)]
                                : in.i16();
  uint8_t outputs = in.u8();
  if (outputs & 1) reply.value = outputs & 2 ? in.i32() : static_cast<int32_t>(in.u16() % 300);
  if (outputs & 4) reply.number = in.f64();
  if (outputs & 8) reply.text = in.longText(outputs & 16 ? 40000 : 64);
  if (outputs & 32)
    for (auto &part : reply.parts) part = in.i16();
  return reply;
}

int32_t positionCode(FuzzInput &in) {
  uint8_t choice = in.u8();
  return choice < 240 ? kPositions[choice % std::size(kPositions)] : in.i32();
}

// One table as the application holds it: definition, descriptor and the
// two record images.
class Table {
 public:
  explicit Table(FuzzInput &in) {
    fieldCount_ = static_cast<int16_t>(in.u8() % (kMaxFields + 3)) - 2;
    for (int i = 0; i < fieldCount_; ++i) {
      names_.push_back("F" + std::to_string(i + 1));
      types_.push_back(typeString(in));
    }
    for (auto &name : names_) namePointers_.push_back(name.data());
    for (auto &type : types_) typePointers_.push_back(type.data());
    definition_.fieldNames = namePointers_.empty() ? nullptr : namePointers_.data();
    definition_.fieldTypes = typePointers_.empty() ? nullptr : typePointers_.data();
    definition_.fieldCount = fieldCount_;
    std::string name = fuzz::beforeNul(in.text(127));
    std::memcpy(table_.name, name.c_str(), name.size() + 1);
    table_.openMode = 2;
    layout_ = zt::recordLayout(definition_.fieldTypes, fieldCount_);
    size_t size = zt::recordSize(definition_.fieldTypes, fieldCount_);
    record_ = fill(in, size);
    key_ = fill(in, size);
    for (const zt::FieldLayout &field : memoFields()) {
      zt::setMemoText(record_, field, nullptr);
      zt::setMemoText(key_, field, nullptr);
    }
  }
  ~Table() {
    releaseMemoTexts();
    PDXCLOSE(&table_);
    std::free(record_);
    std::free(key_);
  }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  bool open() { return PDXOPEN(&table_, &definition_, 0) == nullptr; }
  DbTable *table() { return &table_; }
  void *record() { return record_; }
  void *key() { return key_; }

  // Releases the memo texts the record image owns, as a caller does before
  // it reads into the image again.
  void releaseMemoTexts() {
    for (const zt::FieldLayout &field : memoFields()) {
      ZAMFREE(zt::memoText(record_, field));
      zt::setMemoText(record_, field, nullptr);
    }
  }
  // Gives some memo fields of the record image texts of the caller's own
  // (ZAMALLOC blocks), as before a write.
  void giveMemoTexts(FuzzInput &in) {
    releaseMemoTexts();
    for (const zt::FieldLayout &field : memoFields()) {
      if (!in.flag()) continue;
      std::string text = fuzz::beforeNul(in.longText(in.flag() ? 32766 : 80));
      auto *block = static_cast<char *>(ZAMALLOC(static_cast<int16_t>(text.size() + 1)));
      if (!block) continue;
      std::memcpy(block, text.c_str(), text.size() + 1);
      zt::setMemoText(record_, field, block);
    }
  }

 private:
  // An image of exactly `size` bytes (at least one, so malloc gives a
  // block), filled from the input.
  static void *fill(FuzzInput &in, size_t size) {
    void *image = std::calloc(size ? size : 1, 1);
    std::string bytes = in.bytes(size);
    std::memcpy(image, bytes.data(), bytes.size());
    return image;
  }
  std::vector<zt::FieldLayout> memoFields() const {
    std::vector<zt::FieldLayout> memos;
    for (const zt::FieldLayout &field : layout_)
      if (field.kind == zt::ImageFieldKind::Memo) memos.push_back(field);
    return memos;
  }

  int16_t fieldCount_ = 0;
  std::vector<std::string> names_, types_;
  std::vector<char *> namePointers_, typePointers_;
  DbDefinition definition_{};
  DbTable table_{};
  std::vector<zt::FieldLayout> layout_;
  void *record_ = nullptr;
  void *key_ = nullptr;
};

// The arguments of one call, read in a fixed order (the order in which a
// compiler evaluates function arguments is its own).
struct CallArguments {
  int16_t first, second;
  int32_t position;
  uint16_t flags, lastField;
  static CallArguments read(FuzzInput &in) {
    CallArguments a;
    a.first = in.i16();
    a.second = in.i16();
    a.position = positionCode(in);
    a.flags = in.u16();
    a.lastField = in.u16();
    return a;
  }
};

// Runs one call the input chooses on the open table.
void runCall(FuzzInput &in, Table &t) {
  uint8_t call = in.u8() % 9;
  if ((call == 0 || call == 2) && in.flag()) t.giveMemoTexts(in);
  if (call == 1 || (call >= 3 && call <= 5)) t.releaseMemoTexts();
  const CallArguments a = CallArguments::read(in);
  switch (call) {
    case 0:
      zt::putRecordFields(t.table(), t.record(), a.first, a.second);
      break;
    case 1:
      zt::getRecordFields(t.table(), t.record(), a.flags, a.lastField);
      break;
    case 2:
      PDXWRITE(t.table(), a.position, t.record());
      break;
    case 3:
      PDXREAD(t.table(), a.position, t.record(), a.flags, a.lastField);
      break;
    case 4:
      PDXIDXREAD(t.table(), a.first, t.key(), t.record(), a.position, a.flags, a.lastField);
      break;
    case 5:
      PDXFLDREAD(t.table(), a.first, t.key(), t.record(), a.position, a.flags, a.lastField);
      break;
    case 6:
      PDXDELETE(t.table(), a.position);
      break;
    case 7:
      PDXFREE(t.table());
      break;
    default:
      PDXRECUNLOCK(t.table());
      break;
  }
}

// The folder the trace file goes to: one of this process, made the current
// directory.
void enterWorkFolder() {
  static const fuzz::FuzzFolder folder("record-fields-fuzz");
  static const bool entered = ::chdir(folder.path().c_str()) == 0;
  (void)entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterWorkFolder();
  ZAMSETMESSAGEHOOK(quietMessages);
  FuzzInput in(data, size);
  ScriptedEngine engine;
  uint8_t settings = in.u8();
  PDXSTART("FUZZ", settings & 1, settings >> 1 & 1, settings & 4 ? "FZ" : nullptr, 0,
           settings >> 3 & 1, settings >> 4 & 3, settings >> 6 & 1, settings >> 7 & 1);
  {
    Table table(in);
    if (table.open()) {
      for (int replies = in.u8() % 48; replies > 0; --replies) {
        int op = kScriptedOps[in.u8() % std::size(kScriptedOps)];
        engine.on(op, scriptedReply(in));
      }
      for (int calls = 1 + in.u8() % 8; calls > 0 && !in.empty(); --calls) runCall(in, table);
    }
    engine.reset();  // the closing calls succeed
  }
  PDXSTOP();
  zt::closeTraceFile();
  zt::session() = zt::SessionState{};
  ::unlink("servolan.trc");
  return 0;
}
