// engine_ops_fuzz.cc: fuzz target for the table engine's C interface.
//
// The input decodes into a sequence of te_* calls with arbitrary arguments:
// handles (mostly ones the engine gave out before, open or closed, some
// raw numbers), field numbers, sizes, numbers and texts. Tables live in a
// folder of this process; their names are a few fixed ones (so calls meet
// the same tables), names with missing folders or a trailing separator,
// or arbitrary bytes without a separator (so no name leaves the folder).
// Texts come NUL-terminated, null, or unterminated at exactly one byte past
// the longest text the argument accepts. Buffers the engine writes are
// exactly as large as the size the call gives. Each input starts without a
// session and ends with every table file removed.
//
// Beyond crashes and sanitizer reports, the target holds every call to
// engine_checks.h: a result from the error table, outputs untouched on
// failure.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine_checks.h"
#include "fuzz_folder.h"
#include "fuzz_input.h"
#include "tabengine.h"

namespace {

using fuzz::checkedResult;
using fuzz::FuzzInput;
using fuzz::Output;

// How many bytes an argument's text may hold; an unterminated text of
// limit + 1 bytes must give a result code without a read past it.
enum class TextKind {
  Client,
  Password,
  TableName,
  FieldName,
  FieldType,
  IndexName,
  Alpha,
  FileName
};

// The longest text, in bytes without a NUL, that each kind of argument accepts. Text::unterminated
// adds one to it and textArgument asks for texts around it, so a wrong limit here shifts both: a
// FieldName of 25 gives an unterminated run of 26 bytes.
size_t textLimit(TextKind kind) {
  switch (kind) {
    case TextKind::Client:
    case TextKind::Password:
    case TextKind::Alpha:
      return 255;
    case TextKind::TableName:
      // Works out to 4071, so the unterminated table name is 4072 bytes long.
      return 4096 - 1 - 24;
    case TextKind::FieldName:
    case TextKind::IndexName:
      return 25;
    case TextKind::FieldType:
      return 8;
    case TextKind::FileName:
      return 4096;
  }
  // The switch has no default, so a compiler that checks enum switches can point out a new
  // TextKind without a limit. Only a value outside the enum gets here.
  return 0;
}

// A text argument: null, NUL-terminated, or unterminated bytes.
class Text {
 public:
  static Text null() { return Text(); }
  // The NUL is stored as a byte of its own, so even an empty text holds one byte and cannot be
  // mistaken for the null text, which is the empty vector.
  static Text of(const std::string &text) {
    Text t;
    t.bytes_.assign(text.begin(), text.end());
    t.bytes_.push_back('\0');
    return t;
  }
  // Fills limit + 1 bytes with 'x' and no NUL. A call that scans further for the end leaves the
  // vector's bytes, which an address sanitizer can report.
  static Text unterminated(TextKind kind) {
    Text t;
    t.bytes_.assign(textLimit(kind) + 1, 'x');
    return t;
  }
  // The pointer leads into this object's own bytes, so the Text must live until the engine call
  // returns. That is why callers keep it in a local.
  const char *get() const { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

// The folder of this process's tables; it holds a subfolder "sub".
const fuzz::FuzzFolder &folder() {
  // Built on the first call and shared by all inputs of the process. What an input leaves in the
  // folder is removed by the clear() at the end of LLVMFuzzerTestOneInput.
  static fuzz::FuzzFolder instance("engine-ops-fuzz");
  return instance;
}

// `text` without NULs and separators, so it names a file in the folder.
std::string plainName(const std::string &text) {
  std::string name;
  for (char c : text)
    if (c != '\0' && c != '/') name.push_back(c);
  return name;
}

// Draws a table name from one choice byte. 208 of the 256 values pick one of the first five names,
// so that create, open, copy and index calls keep meeting the same tables. For example, 13 gives
// 13 % 5 = 3, "sub/t0". The rest go to names with a missing folder, a trailing separator or
// nothing after the folder, then to arbitrary, relative, unterminated and null names.
Text tableName(FuzzInput &in) {
  static const char *const kNames[] = {"t0",     "t1",         "t2",   "sub/t0",
                                       "sub/t1", "missing/t0", "sub/", ""};
  uint8_t choice = in.u8();
  if (choice < 208) {
    std::string name = kNames[choice % 5];
    return Text::of(folder().file(name));
  }
  // 208 to 223 reach the last three entries: 5 + choice % 3 is 5, 6 or 7.
  if (choice < 224) return Text::of(folder().file(kNames[5 + choice % 3]));
  if (choice < 250) return Text::of(folder().file(plainName(in.longText(300))));
  if (choice < 253)
    return Text::of(plainName(in.text(40)).empty() ? "" : "rel-" + plainName(in.text(8)));
  if (choice < 255) return Text::unterminated(TextKind::TableName);
  return Text::null();
}

// Draws a text of the given kind: mostly a short one of about the usual length, at times one that
// may run past the limit (a Password asks for 255 + 8 = 263), and seldom an unterminated or null
// one. Terminated texts are cut at their first NUL, so the string the engine sees is the whole
// text.
Text textArgument(FuzzInput &in, TextKind kind, size_t usualLength) {
  uint8_t choice = in.u8();
  if (choice < 240) return Text::of(fuzz::beforeNul(in.text(usualLength)));
  if (choice < 248) return Text::of(fuzz::beforeNul(in.longText(textLimit(kind) + 8)));
  if (choice < 254) return Text::unterminated(kind);
  return Text::null();
}

// Draws a field type, usually from a table that mixes accepted spellings with near misses in size,
// case and form. A choice of 37 gives 37 % 23 = 14, "A256". The remaining 16 values take raw text
// from the input.
std::string fieldTypeText(FuzzInput &in) {
  static const char *const kTypes[] = {"A1",   "A20", "A255", "N", "S",    "D",  "M1",   "M10",
                                       "M240", "a5",  "n",    "s", "d",    "m3", "A256", "M241",
                                       "A0",   "X",   "A",    "M", "A010", "N1", "A1x"};
  uint8_t choice = in.u8();
  if (choice < 240) return kTypes[choice % std::size(kTypes)];
  return fuzz::beforeNul(in.text(10));
}

// Handles the engine gave out in this input, by kind.
struct Handles {
  // Handles are only appended here and never taken out when one is closed, so later calls also try
  // closed ones. The lists are emptied together when the session ends.
  std::vector<uint16_t> tables, buffers, locks, blobs;
  void clear() { *this = Handles(); }
};

// Picks a handle from those given out, or 0, or a raw 16-bit number. With three handles, choice
// 200 gives 200 % 3 = 2, the third one. While the list is still empty, the choices below 224 fall
// through to 0, so the modulo never divides by zero.
uint16_t handleFrom(FuzzInput &in, const std::vector<uint16_t> &given) {
  uint8_t choice = in.u8();
  if (choice < 224 && !given.empty()) return given[choice % given.size()];
  if (choice < 240) return 0;
  return in.u16();
}

// Mostly a number from low to high, both included, and otherwise any 16-bit value. With -1 and 9
// there are 11 values, so choice 25 gives -1 + 25 % 11 = 2. high must not be below low, or the
// divisor could become zero.
int16_t smallNumber(FuzzInput &in, int low, int high) {
  uint8_t choice = in.u8();
  if (choice < 240) return static_cast<int16_t>(low + choice % (high - low + 1));
  return in.i16();
}

// A byte count for the size and buffer arguments: mostly small, sometimes
// the edges of the 16-bit range.
int16_t bufferSize(FuzzInput &in) {
  // Used for choices from 200 on: 200 % 12 = 8 picks 256. The 56 values left reach every entry,
  // the negative ones included, which exactBuffer turns into a buffer of one byte.
  static const int16_t kEdges[] = {-1, 0, 1, 2, 25, 26, 27, 255, 256, 1000, 32767, -32768};
  uint8_t choice = in.u8();
  if (choice < 200) return static_cast<int16_t>(choice % 64);
  return kEdges[choice % std::size(kEdges)];
}

// The buffer a call writes into: exactly `size` bytes (one when the size
// is not positive, so the pointer stays valid).
std::vector<char> exactBuffer(int size) {
  // The vector is filled with zeros. A call that writes more than the size it was told runs past
  // the vector's end instead of into spare room.
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 1);
}

// Serves as a blob's size and as an offset into it: 0 to 99 for most choices, any unsigned 16-bit
// value for 200 to 239, and an edge for the last 16 values, which reach each of the eight entries
// twice.
int32_t blobSize(FuzzInput &in) {
  static const int32_t kEdges[] = {-1, 0, 1, 65535, 65536, 1000000001, INT32_MIN, INT32_MAX};
  uint8_t choice = in.u8();
  if (choice < 200) return choice % 100;
  if (choice < 240) return in.u16();
  return kEdges[choice % std::size(kEdges)];
}

// Half of the choices take an edge value, the other half any 32-bit number, so most dates from the
// second half lie far outside the range of the listed edges.
int32_t dateValue(FuzzInput &in) {
  static const int32_t kEdges[] = {0, 1, -1, 3652059, 3652060, 738000, INT32_MIN, INT32_MAX};
  uint8_t choice = in.u8();
  return choice < 128 ? kEdges[choice % std::size(kEdges)] : in.i32();
}

// Infinities, NaN and negative zero are listed because random 64 bits would seldom hit them. The
// other half of the choices uses the input's bits as they come.
double numberValue(FuzzInput &in) {
  static const double kEdges[] = {0.0, -0.0, 1.0, -1.5, 1e308, -1e308, INFINITY, -INFINITY, NAN};
  uint8_t choice = in.u8();
  return choice < 128 ? kEdges[choice % std::size(kEdges)] : in.f64();
}

// Turns input bytes into engine calls, one call or small group per step, and carries the handles
// from one step to the next. Draws that go into the same call are made into locals first, with at
// most one left in an argument list: C++ does not fix the order in which arguments are evaluated,
// and the same input must decode to the same calls under every compiler. The FuzzInput is held by
// reference and must outlive the Runner.
class Runner {
 public:
  explicit Runner(FuzzInput &in) : in_(in) {}

  void step() {
    // One byte picks the operation. Field puts, moves and writes own two case numbers each, so
    // they come up about twice as often as the others. A new operation needs a new case and a
    // larger modulus, and this changes what existing inputs decode to.
    switch (in_.u8() % 30) {
      case 0:
        return session();
      case 1:
        return passwords();
      case 2:
        return lockHolder();
      case 3:
        return tableExists();
      case 4:
        return tableCreate();
      case 5:
        return tableByName();
      case 6:
        return tableOpen();
      case 7:
        return tableHandleCall();
      case 8:
        return tableLocks();
      case 9:
        return indexAdd();
      case 10:
        return indexDrop();
      case 11:
        return indexMap();
      case 12:
        return indexDescribe();
      case 13:
        return bufferCall();
      case 14:
      case 15:
        return putField();
      case 16:
        return getField();
      case 17:
        return dates();
      case 18:
      case 19:
        return move();
      case 20:
        return search();
      case 21:
      case 22:
        return write();
      case 23:
        return recordLock();
      case 24:
        return blobOpen();
      case 25:
        return blobCall();
      case 26:
        return blobBytes();
      case 27:
        return memoHead();
      case 28:
        return recordNumber();
      default:
        return fill();
    }
  }

  // Called after the last step, whether or not a session is open. The engine's session outlives
  // the Runner, so without this the next input would start in the state this one left. The result
  // is not looked at here.
  void end() {
    te_session_end();
    handles_.clear();
  }

 private:
  // Each call draws anew, so two calls in one step can give different handles.
  uint16_t table() { return handleFrom(in_, handles_.tables); }
  uint16_t buffer() { return handleFrom(in_, handles_.buffers); }
  // Tables mostly have 1 to 8 fields, so -1, 0 and 9 lie just outside the usual numbers.
  int16_t field() { return smallNumber(in_, -1, 9); }

  void session() {
    if (in_.flag()) {
      checkedResult("te_session_end", te_session_end());
      // The lists are emptied whatever code came back. From here on handleFrom gives 0 or raw
      // numbers until new handles are opened.
      handles_.clear();
      return;
    }
    Text client = textArgument(in_, TextKind::Client, 20);
    int16_t shareMode = smallNumber(in_, 0, 3);
    checkedResult("te_session_start", te_session_start(client.get(), shareMode));
  }

  void passwords() {
    bool add = in_.flag();
    Text password = textArgument(in_, TextKind::Password, 12);
    if (add)
      checkedResult("te_password_add", te_password_add(password.get()));
    else
      checkedResult("te_password_remove", te_password_remove(password.get()));
  }

  void lockHolder() {
    int16_t size = bufferSize(in_);
    // Six of the 256 values pass a null pointer, the same share as in the other calls that take an
    // output pointer.
    bool null = in_.u8() >= 250;
    std::vector<char> buf = exactBuffer(size);
    checkedResult("te_lock_holder", te_lock_holder(size, null ? nullptr : buf.data()));
  }

  void tableExists() {
    Text name = tableName(in_);
    bool null = in_.u8() >= 250;
    // The marker -7 is what the slot must still hold after a failure. When null is passed, the
    // engine never gets the slot's address, so the check below passes by itself.
    Output<int16_t> exists(-7);
    int16_t code = checkedResult("te_table_exists",
                                 te_table_exists(name.get(), null ? nullptr : &exists.value));
    exists.checkUntouched("te_table_exists", code);
  }

  void tableCreate() {
    Text name = tableName(in_);
    uint8_t choice = in_.u8();
    // Usually 1 to 8 fields; otherwise any 16-bit count, which may be negative or as high as
    // 32767.
    int16_t count = choice < 240 ? static_cast<int16_t>(1 + choice % 8) : in_.i16();
    // A negative count reaches the engine as it is, but no entries are built for it. Casting it to
    // size_t unchecked would give a huge loop bound.
    size_t entries = static_cast<size_t>(count < 0 ? 0 : count);
    std::vector<Text> names, types;
    for (size_t i = 0; i < entries; ++i) {
      uint8_t how = in_.u8();
      if (how < 200)
        names.push_back(Text::of((how & 1 ? "f" : "F") + std::to_string(i + 1 - (how >> 7))));
      else
        names.push_back(how < 252   ? Text::of(fuzz::beforeNul(in_.text(30)))
                        : how < 254 ? Text::unterminated(TextKind::FieldName)
                                    : Text::null());
      uint8_t type = in_.u8();
      types.push_back(type < 250   ? Text::of(fieldTypeText(in_))
                      : type < 253 ? Text::unterminated(TextKind::FieldType)
                                   : Text::null());
    }
    // The pointers are gathered once both vectors have stopped growing. They lead into names and
    // types, which must stay alive until the call returns.
    std::vector<const char *> namePointers, typePointers;
    for (size_t i = 0; i < entries; ++i) {
      namePointers.push_back(names[i].get());
      typePointers.push_back(types[i].get());
    }
    uint8_t arrays = in_.u8();
    // 255 drops the names and 254 the types while the count stays as drawn, so the engine meets a
    // positive count with a null array. Without entries both arrays are null.
    const char *const *nameArray = arrays == 255 || entries == 0 ? nullptr : namePointers.data();
    const char *const *typeArray = arrays == 254 || entries == 0 ? nullptr : typePointers.data();
    checkedResult("te_table_create", te_table_create(name.get(), count, nameArray, typeArray));
  }

  void tableByName() {
    uint8_t which = in_.u8() % 3;
    Text from = tableName(in_);
    if (which == 0) {
      checkedResult("te_table_delete", te_table_delete(from.get()));
      return;
    }
    // Source and target come from the same small set of names, so copying or renaming a table onto
    // itself or onto an existing or open table happens often.
    Text to = tableName(in_);
    if (which == 1)
      checkedResult("te_table_copy", te_table_copy(from.get(), to.get()));
    else
      checkedResult("te_table_rename", te_table_rename(from.get(), to.get()));
  }

  void tableOpen() {
    Text name = tableName(in_);
    int16_t indexNo = smallNumber(in_, -1, 12);
    int16_t save = in_.i16();
    bool null = in_.u8() >= 250;
    Output<uint16_t> handle(0xBEEF);
    int16_t code = checkedResult(
        "te_table_open", te_table_open(name.get(), null ? nullptr : &handle.value, indexNo, save));
    handle.checkUntouched("te_table_open", code);
    // Only a handle the engine really wrote is kept. After a call with a null pointer the slot
    // still holds the marker, which is no handle.
    if (code == 0 && !null) handles_.tables.push_back(handle.value);
  }

  void tableHandleCall() {
    uint8_t which = in_.u8() % 4;
    uint16_t th = table();
    // Drawn for all four calls, although only two of them take an output pointer, so the bytes of
    // a step are laid out alike whichever call it makes.
    bool null = in_.u8() >= 250;
    if (which == 0) {
      checkedResult("te_table_close", te_table_close(th));
    } else if (which == 1) {
      Output<int32_t> count(-7);
      int16_t code =
          checkedResult("te_record_count", te_record_count(th, null ? nullptr : &count.value));
      count.checkUntouched("te_record_count", code);
    } else if (which == 2) {
      Output<int16_t> changed(-7);
      int16_t code =
          checkedResult("te_table_changed", te_table_changed(th, null ? nullptr : &changed.value));
      changed.checkUntouched("te_table_changed", code);
    } else {
      checkedResult("te_table_refresh", te_table_refresh(th));
    }
  }

  void tableLocks() {
    bool take = in_.flag();
    uint16_t th = table();
    // The type is drawn afresh for each call and no lock is remembered, so unlocking without a
    // matching lock is part of the test.
    int16_t type = smallNumber(in_, 0, 5);
    if (take)
      checkedResult("te_table_lock", te_table_lock(th, type));
    else
      checkedResult("te_table_unlock", te_table_unlock(th, type));
  }

  // A field list for the index calls: `count` entries (one when the count
  // is not positive, so the pointer stays valid).
  std::vector<int16_t> fieldList(int16_t count) {
    // A count of -1 gives one entry, where a plain cast to size_t would ask for an enormous
    // vector. The engine still gets the count itself.
    std::vector<int16_t> fields(static_cast<size_t>(count < 1 ? 1 : count));
    for (int16_t &no : fields) no = smallNumber(in_, -1, 12);
    return fields;
  }

  void indexAdd() {
    Text name = tableName(in_);
    int16_t count = smallNumber(in_, -1, 5);
    std::vector<int16_t> fields = fieldList(count);
    int16_t kind = smallNumber(in_, -1, 3);
    // A null list can go along with any count, also a positive one.
    bool null = in_.u8() >= 250;
    checkedResult("te_index_add",
                  te_index_add(name.get(), count, null ? nullptr : fields.data(), kind));
  }

  void indexDrop() {
    Text name = tableName(in_);
    int16_t indexNo = smallNumber(in_, -1, 14);
    checkedResult("te_index_drop", te_index_drop(name.get(), indexNo));
  }

  void indexMap() {
    Text name = tableName(in_);
    int16_t count = smallNumber(in_, -1, 5);
    std::vector<int16_t> fields = fieldList(count);
    Text label = textArgument(in_, TextKind::IndexName, 10);
    int16_t mode = smallNumber(in_, -1, 2);
    bool null = in_.u8() >= 250;
    Output<int16_t> indexNo(-7);
    int16_t code =
        checkedResult("te_index_map", te_index_map(name.get(), count, fields.data(), label.get(),
                                                   mode, null ? nullptr : &indexNo.value));
    indexNo.checkUntouched("te_index_map", code);
  }

  void indexDescribe() {
    uint8_t choice = in_.u8();
    // Starts as the null text and is replaced in each branch below.
    Text fileName;
    if (choice < 200) {
      const char *const kTables[] = {"t0", "t1", "sub/t0"};
      char suffix[16];
      // Bit 0 of the choice sets the case of the letter and bit 1 the range of the hex number:
      // below 20, or any 16-bit value, since % 70000 changes nothing there. Choice 3 with the
      // number 25 gives "t0.X5", and choice 4 with 43981 gives "t1.xabcd". The longest suffix is
      // six characters, well within the array.
      std::snprintf(suffix, sizeof suffix, ".%c%x", choice & 1 ? 'X' : 'x',
                    in_.u16() % (choice & 2 ? 20 : 70000));
      fileName = Text::of(folder().file(kTables[choice % 3]) + suffix);
    } else if (choice < 250) {
      fileName = Text::of(fuzz::beforeNul(in_.text(40)));
    } else {
      fileName = choice < 253 ? Text::unterminated(TextKind::FileName) : Text::null();
    }
    // The values 255, 254 and 253 each take away one output pointer, so at most one is null in a
    // call.
    uint8_t nulls = in_.u8();
    // Room for the 25 characters of a field name and the NUL.
    char fieldName[26] = {};
    Output<int16_t> indexNo(-7), fieldCount(-7), mode(-7), maintained(-7);
    int16_t code =
        checkedResult("te_index_describe",
                      te_index_describe(fileName.get(), nulls == 255 ? nullptr : fieldName,
                                        nulls == 254 ? nullptr : &indexNo.value, &fieldCount.value,
                                        &mode.value, nulls == 253 ? nullptr : &maintained.value));
    indexNo.checkUntouched("te_index_describe", code);
    maintained.checkUntouched("te_index_describe", code);
  }

  void bufferCall() {
    uint8_t which = in_.u8() % 4;
    if (which == 0) {
      uint16_t th = table();
      bool null = in_.u8() >= 250;
      Output<uint16_t> rh(0xBEEF);
      int16_t code =
          checkedResult("te_buffer_open", te_buffer_open(th, null ? nullptr : &rh.value));
      rh.checkUntouched("te_buffer_open", code);
      if (code == 0 && !null) handles_.buffers.push_back(rh.value);
    } else if (which == 1) {
      checkedResult("te_buffer_close", te_buffer_close(buffer()));
    } else if (which == 2) {
      checkedResult("te_buffer_empty", te_buffer_empty(buffer()));
    } else {
      // The table and the buffer are drawn separately, so a record may be read into a buffer
      // opened for another table.
      uint16_t th = table();
      checkedResult("te_record_get", te_record_get(th, buffer()));
    }
  }

  void putField() {
    // The kind of put is drawn without regard to the field's type, so values of the wrong type are
    // offered as well as fitting ones.
    uint8_t which = in_.u8() % 4;
    uint16_t rh = buffer();
    int16_t no = field();
    if (which == 0) {
      checkedResult("te_put_short", te_put_short(rh, no, in_.i16()));
    } else if (which == 1) {
      checkedResult("te_put_number", te_put_number(rh, no, numberValue(in_)));
    } else if (which == 2) {
      Text value = textArgument(in_, TextKind::Alpha, 24);
      checkedResult("te_put_alpha", te_put_alpha(rh, no, value.get()));
    } else {
      checkedResult("te_put_date", te_put_date(rh, no, dateValue(in_)));
    }
  }

  void getField() {
    uint8_t which = in_.u8() % 4;
    uint16_t rh = buffer();
    int16_t no = field();
    bool null = in_.u8() >= 250;
    if (which == 0) {
      Output<int16_t> value(-7);
      int16_t code =
          checkedResult("te_get_short", te_get_short(rh, no, null ? nullptr : &value.value));
      value.checkUntouched("te_get_short", code);
    } else if (which == 1) {
      // The marker must be a number that equals itself. With NaN, checkUntouched would see a
      // difference after every failure.
      Output<double> value(-7.5);
      int16_t code =
          checkedResult("te_get_number", te_get_number(rh, no, null ? nullptr : &value.value));
      value.checkUntouched("te_get_number", code);
    } else if (which == 2) {
      int16_t size = bufferSize(in_);
      std::vector<char> text = exactBuffer(size);
      // Output compares a single value, so for a text the whole buffer is copied before the call
      // and compared after a failure. With a null pointer the buffer is not handed over and stays
      // equal.
      std::vector<char> before = text;
      int16_t code =
          checkedResult("te_get_alpha", te_get_alpha(rh, no, size, null ? nullptr : text.data()));
      if (code != 0 && text != before)
        fuzz::breach("failed call wrote an output", "te_get_alpha", code);
    } else {
      Output<int32_t> value(-7);
      int16_t code =
          checkedResult("te_get_date", te_get_date(rh, no, null ? nullptr : &value.value));
      value.checkUntouched("te_get_date", code);
    }
  }

  void dates() {
    if (in_.flag()) {
      int32_t date = dateValue(in_);
      Output<int16_t> month(-7), day(-7), year(-7);
      bool null = in_.u8() >= 250;
      int16_t code = checkedResult(
          "te_date_decode",
          te_date_decode(date, &month.value, null ? nullptr : &day.value, &year.value));
      month.checkUntouched("te_date_decode", code);
      year.checkUntouched("te_date_decode", code);
      return;
    }
    // The ranges reach just past both ends of a month and a day: -1, 0 and 13, or -1, 0 and 32.
    // Days such as the 31st of a short month come up within them.
    int16_t month = smallNumber(in_, -1, 13);
    int16_t day = smallNumber(in_, -1, 32);
    int16_t year = in_.flag() ? smallNumber(in_, 0, 200) : in_.i16();
    Output<int32_t> date(-7);
    int16_t code = checkedResult("te_date_encode", te_date_encode(month, day, year, &date.value));
    date.checkUntouched("te_date_encode", code);
  }

  void move() {
    uint8_t which = in_.u8() % 5;
    uint16_t th = table();
    switch (which) {
      case 0: {
        // Record numbers near the start, where the small tables of an input have their records,
        // plus zero, negative and extreme ones.
        static const int32_t kNumbers[] = {0, 1, 2, 3, -1, 1000, INT32_MAX, INT32_MIN};
        uint8_t choice = in_.u8();
        int32_t n = choice < 200 ? kNumbers[choice % std::size(kNumbers)] : in_.i32();
        checkedResult("te_goto_number", te_goto_number(th, n));
        break;
      }
      case 1:
        checkedResult("te_goto_first", te_goto_first(th));
        break;
      case 2:
        checkedResult("te_goto_last", te_goto_last(th));
        break;
      case 3:
        checkedResult("te_goto_next", te_goto_next(th));
        break;
      default:
        checkedResult("te_goto_prev", te_goto_prev(th));
        break;
    }
  }

  void search() {
    bool byKey = in_.flag();
    uint16_t th = table();
    uint16_t rh = buffer();
    // Passed to either search as its number argument, so the same range has to go beyond what both
    // of them accept.
    int16_t number = smallNumber(in_, -1, 6);
    int16_t mode = smallNumber(in_, -1, 3);
    if (byKey)
      checkedResult("te_search_key", te_search_key(th, rh, number, mode));
    else
      checkedResult("te_search_field", te_search_field(th, rh, number, mode));
  }

  void recordNumber() {
    uint16_t th = table();
    bool null = in_.u8() >= 250;
    Output<int32_t> number(-7);
    int16_t code =
        checkedResult("te_record_number", te_record_number(th, null ? nullptr : &number.value));
    number.checkUntouched("te_record_number", code);
  }

  void write() {
    uint8_t which = in_.u8() % 5;
    // Drawn before the switch although te_save takes no table, so the handle's bytes are used up
    // in all five cases.
    uint16_t th = table();
    switch (which) {
      case 0:
        checkedResult("te_record_add", te_record_add(th, buffer()));
        break;
      case 1:
        checkedResult("te_record_insert", te_record_insert(th, buffer()));
        break;
      case 2:
        checkedResult("te_record_replace", te_record_replace(th, buffer()));
        break;
      case 3:
        checkedResult("te_record_delete", te_record_delete(th));
        break;
      default:
        checkedResult("te_save", te_save());
        break;
    }
  }

  void recordLock() {
    uint8_t which = in_.u8() % 3;
    uint16_t th = table();
    if (which == 0) {
      bool null = in_.u8() >= 250;
      Output<uint16_t> lock(0xBEEF);
      int16_t code =
          checkedResult("te_record_lock", te_record_lock(th, null ? nullptr : &lock.value));
      lock.checkUntouched("te_record_lock", code);
      if (code == 0 && !null) handles_.locks.push_back(lock.value);
      return;
    }
    // The list does not record which table a lock came from, so a lock of one table is also tried
    // on another, as are locks already released.
    uint16_t lock = handleFrom(in_, handles_.locks);
    if (which == 1)
      checkedResult("te_record_unlock", te_record_unlock(th, lock));
    else
      checkedResult("te_goto_locked", te_goto_locked(th, lock));
  }

  void blobOpen() {
    bool writing = in_.flag();
    uint16_t rh = buffer();
    int16_t no = field();
    bool null = in_.u8() >= 250;
    Output<uint16_t> blob(0xBEEF);
    int16_t code = 0;
    if (writing) {
      // Only the write branch draws a size and copyOld, so the two branches use up different
      // amounts of input.
      int32_t size = blobSize(in_);
      int16_t copyOld = smallNumber(in_, 0, 2);
      code = checkedResult("te_blob_open_write",
                           te_blob_open_write(rh, no, null ? nullptr : &blob.value, size, copyOld));
    } else {
      code = checkedResult("te_blob_open_read",
                           te_blob_open_read(rh, no, null ? nullptr : &blob.value));
    }
    // One check serves both branches, so a breach is reported under this shared name and not under
    // that of the read or write call.
    blob.checkUntouched("te_blob_open", code);
    if (code == 0 && !null) handles_.blobs.push_back(blob.value);
  }

  void blobCall() {
    uint8_t which = in_.u8() % 3;
    uint16_t blob = handleFrom(in_, handles_.blobs);
    if (which == 0) {
      checkedResult("te_blob_close", te_blob_close(blob, smallNumber(in_, 0, 2)));
    } else if (which == 1) {
      bool null = in_.u8() >= 250;
      Output<int32_t> size(-7);
      int16_t code =
          checkedResult("te_blob_size", te_blob_size(blob, null ? nullptr : &size.value));
      size.checkUntouched("te_blob_size", code);
    } else {
      uint16_t rh = buffer();
      checkedResult("te_blob_drop", te_blob_drop(rh, field()));
    }
  }

  void blobBytes() {
    bool writing = in_.flag();
    uint16_t blob = handleFrom(in_, handles_.blobs);
    uint8_t choice = in_.u8();
    uint16_t count = choice < 200 ? choice % 80 : in_.u16();
    // Drawn like a blob size, so offsets can be negative, past the end or close to INT32_MAX,
    // where adding the count would overflow 32 bits.
    int32_t offset = blobSize(in_);
    bool null = in_.u8() >= 250;
    // Exactly count bytes, so that reading or writing more runs past the vector. A count of 0
    // still gets one byte, which keeps the pointer valid and leaves the null case to the flag
    // above.
    std::vector<char> bytes(count ? count : 1, 'b');
    if (writing)
      checkedResult("te_blob_write",
                    te_blob_write(blob, count, offset, null ? nullptr : bytes.data()));
    else
      checkedResult("te_blob_read",
                    te_blob_read(blob, count, offset, null ? nullptr : bytes.data()));
  }

  void memoHead() {
    uint16_t rh = buffer();
    int16_t no = field();
    int16_t size = bufferSize(in_);
    // 255 drops the text buffer and 254 the count, never both in one call.
    uint8_t nulls = in_.u8();
    std::vector<char> dst = exactBuffer(size);
    Output<int16_t> count(-7);
    int16_t code = checkedResult("te_memo_head",
                                 te_memo_head(rh, no, size, nulls == 255 ? nullptr : dst.data(),
                                              nulls == 254 ? nullptr : &count.value));
    count.checkUntouched("te_memo_head", code);
  }

  // A quick way to records: fills a buffer's first fields with values and
  // adds it, so later calls find tables that hold something.
  void fill() {
    uint16_t th = table();
    uint16_t rh = buffer();
    // Tries all four kinds of put on fields 1 to 4 without asking for their types. The results are
    // dropped, because a put that does not suit the field is expected here; only the add that
    // follows is held to the error table.
    for (int16_t no = 1; no <= 4; ++no) {
      te_put_number(rh, no, in_.u8());
      te_put_short(rh, no, static_cast<int16_t>(in_.u8()));
      // The temporary string lives until the end of the full expression, so the pointer stays
      // valid during the call.
      te_put_alpha(rh, no, fuzz::beforeNul(in_.text(6)).c_str());
      te_put_date(rh, no, 738000 + in_.u8());
    }
    checkedResult("te_record_add", te_record_add(th, rh));
  }

  FuzzInput &in_;
  Handles handles_;
};

// Settings every input runs with: no lock waits (a refused lock answers at
// once), the folder as the current directory (where relative names land),
// and a subfolder in it.
void prepareProcess() {
  // The static's initializer runs on the first input only, before that input makes any engine
  // call. Environment and current directory then stay in place for the life of the process.
  static bool prepared = [] {
    // The last argument replaces a value already set in the environment.
    setenv("TABENGINE_LOCK_WAIT_MS", "0", 1);
    return ::chdir(folder().path().c_str()) == 0;
  }();
  (void)prepared;
  // Runs for every input, because the folder is cleared after each one. A subfolder that already
  // exists is no error.
  std::filesystem::create_directory(folder().file("sub"));
}

}  // namespace

// Runs one input from start to end. The first byte's lowest bit decides whether a session is open
// before the first step, and if so the next byte picks share mode 1 or 2: the bytes 3 and 2 start
// one in mode 1. Without it the early steps test the calls outside a session, until a session step
// starts one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  prepareProcess();
  FuzzInput in(data, size);
  Runner runner(in);
  if (in.u8() & 1) te_session_start("FUZZ", static_cast<int16_t>(1 + (in.u8() & 1)));
  // Stops when the input is used up or after 256 steps, which bounds the time a long input can
  // take.
  for (int steps = 0; steps < 256 && !in.empty(); ++steps) runner.step();
  // The session ends before the folder is cleared, so the table files are not removed under a
  // running session and the next input meets neither.
  runner.end();
  folder().clear();
  return 0;
}
