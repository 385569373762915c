// scripted_engine.cc: the scripted engine's binding functions: each
// records its call, takes its reply and writes the reply's outputs.
#include "scripted_engine.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zt::testing {
namespace {

// Plays the database engine for a test: a table of plain functions that turn their arguments into
// a text, hand it to the one live ScriptedEngine and take a Reply back. The functions carry no
// object pointer, so they find that engine through this variable, which the constructor sets and
// the destructor clears. The engine logs the text, chooses the reply from its script and returns
// it; the function then writes the caller's outputs, which it does for result 0 only. Nothing is
// stored as a real table would store it.
ScriptedEngine *current = nullptr;

// The text goes in without quotes, so a null pointer and the string "null" read the same in a
// logged call.
std::string str(const char *text) {
  return text ? std::string(text) : std::string("null");
}
std::string num(long long value) {
  return std::to_string(value);
}
// %g keeps six significant digits: 2.5 gives "2.5" and 1234567 gives "1.23457e+06". Expected call
// texts must be written in that form.
std::string dbl(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}
// An output pointer is logged only as present or null, since its address would differ from run to
// run.
std::string out(const void *pointer) {
  return pointer ? "&" : "null";
}
// The list {3, 1} with count 2 gives "[3,1]". A count of zero or less gives "[]", and a null list
// gives "null" whatever the count.
std::string fields(const int16_t *list, int16_t count) {
  if (!list) return "null";
  std::string text = "[";
  for (int16_t i = 0; i < count; ++i) text += (i ? "," : "") + num(list[i]);
  return text + "]";
}
// Makes binary data readable in a call text: the bytes 41 00 1f (hex) give A\0\x1f. A backslash in
// the data is copied as it is, not doubled.
std::string bytes(const void *data, size_t count) {
  if (!data) return "null";
  std::string text;
  const auto *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < count; ++i) {
    if (p[i] == 0) {
      text += "\\0";
    } else if (p[i] < 0x20 || p[i] >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
      text += hex;
    } else {
      text += static_cast<char>(p[i]);
    }
  }
  return text;
}

// Builds the logged form of a call: the operation's number, then the parts in brackets, so parts
// "1" and "&" give "<number>(1,&)" and no parts give "<number>()". The fold runs from left to
// right, and `first` keeps the comma away from the first part.
template <typename... Parts>
std::string call(EngineOp op, const Parts &...parts) {
  std::string text = num(static_cast<int>(op)) + "(";
  bool first = true;
  ((text += (first ? "" : ","), text += parts, first = false), ...);
  return text + ")";
}

// The way from every binding function to the live engine. active() throws when there is none, and
// that exception passes up through the library code that made the call.
Reply ask(EngineOp op, std::string text) {
  return ScriptedEngine::active().answer(op, std::move(text));
}

// Writes the scripted value, or the fallback when the reply has none, and skips a null target. The
// cast narrows to the target's type, so 65537 scripted for a 16-bit handle arrives as 1.
template <typename T>
void put(T *target, const std::optional<int32_t> &value, int32_t fallback) {
  if (target) *target = static_cast<T>(value.value_or(fallback));
}

// Copies a scripted text into a caller's buffer of bufSize bytes, cut and
// NUL-terminated.
void putText(char *buffer, int bufSize, const std::string &text) {
  if (!buffer || bufSize <= 0) return;
  // snprintf leaves room for the NUL, so "abcdef" in a buffer of 4 arrives as "abc". It also stops
  // at the first NUL inside the scripted text.
  std::snprintf(buffer, static_cast<size_t>(bufSize), "%s", text.c_str());
}

int16_t sessionStart(const char *clientName, int16_t shareMode) {
  return ask(EngineOp::SessionStart, call(EngineOp::SessionStart, str(clientName), num(shareMode)))
      .result;
}
int16_t sessionEnd() {
  return ask(EngineOp::SessionEnd, call(EngineOp::SessionEnd)).result;
}
int16_t passwordAdd(const char *password) {
  return ask(EngineOp::PasswordAdd, call(EngineOp::PasswordAdd, str(password))).result;
}
int16_t passwordRemove(const char *password) {
  return ask(EngineOp::PasswordRemove, call(EngineOp::PasswordRemove, str(password))).result;
}
// Without a scripted text the caller's buffer stays as it was, unlike getAlpha, which then writes
// an empty string.
int16_t lockHolder(int16_t bufSize, char *buf) {
  Reply r = ask(EngineOp::LockHolder, call(EngineOp::LockHolder, num(bufSize), out(buf)));
  if (r.result == 0 && r.text) putText(buf, bufSize, *r.text);
  return r.result;
}
// The pattern of the functions with outputs: the pointer is logged as "&" or "null", and the
// output is written only for result 0. After a failure the caller's variable keeps its old value,
// so library code that reads it anyway sees what it held before.
int16_t tableExists(const char *name, int16_t *exists) {
  Reply r = ask(EngineOp::TableExists, call(EngineOp::TableExists, str(name), out(exists)));
  if (r.result == 0) put(exists, r.value, 0);
  return r.result;
}
int16_t tableCreate(const char *name, int16_t fieldCount, const char *const *fieldNames,
                    const char *const *fieldTypes) {
  std::string names = "[", types = "[";
  // Both arrays must be there for either to be read; if one is null, both lists are logged as "[]"
  // while the field count is still logged as given. Two fields A and B of types N and D give
  // "[A,B],[N,D]".
  for (int16_t i = 0; i < fieldCount && fieldNames && fieldTypes; ++i) {
    names += (i ? "," : "") + str(fieldNames[i]);
    types += (i ? "," : "") + str(fieldTypes[i]);
  }
  return ask(EngineOp::TableCreate,
             call(EngineOp::TableCreate, str(name), num(fieldCount), names + "]", types + "]"))
      .result;
}
int16_t tableDelete(const char *name) {
  return ask(EngineOp::TableDelete, call(EngineOp::TableDelete, str(name))).result;
}
int16_t tableCopy(const char *source, const char *destination) {
  return ask(EngineOp::TableCopy, call(EngineOp::TableCopy, str(source), str(destination))).result;
}
int16_t tableRename(const char *oldName, const char *newName) {
  return ask(EngineOp::TableRename, call(EngineOp::TableRename, str(oldName), str(newName))).result;
}
int16_t tableOpen(const char *name, uint16_t *tableHandle, int16_t indexNo, int16_t save) {
  Reply r = ask(EngineOp::TableOpen,
                call(EngineOp::TableOpen, str(name), out(tableHandle), num(indexNo), num(save)));
  // Unless scripted, a table handle is 1, a record buffer 2, a lock 3 and a blob 4, so a logged
  // call shows which kind of handle was passed. Two tables opened this way share handle 1; script
  // the values where a test must tell them apart.
  if (r.result == 0) put(tableHandle, r.value, 1);
  return r.result;
}
int16_t tableClose(uint16_t th) {
  return ask(EngineOp::TableClose, call(EngineOp::TableClose, num(th))).result;
}
int16_t recordCount(uint16_t th, int32_t *count) {
  Reply r = ask(EngineOp::RecordCount, call(EngineOp::RecordCount, num(th), out(count)));
  if (r.result == 0) put(count, r.value, 0);
  return r.result;
}
int16_t tableChanged(uint16_t th, int16_t *changed) {
  Reply r = ask(EngineOp::TableChanged, call(EngineOp::TableChanged, num(th), out(changed)));
  if (r.result == 0) put(changed, r.value, 0);
  return r.result;
}
int16_t tableRefresh(uint16_t th) {
  return ask(EngineOp::TableRefresh, call(EngineOp::TableRefresh, num(th))).result;
}
int16_t tableLock(uint16_t th, int16_t type) {
  return ask(EngineOp::TableLock, call(EngineOp::TableLock, num(th), num(type))).result;
}
int16_t tableUnlock(uint16_t th, int16_t type) {
  return ask(EngineOp::TableUnlock, call(EngineOp::TableUnlock, num(th), num(type))).result;
}
int16_t indexAdd(const char *name, int16_t count, const int16_t *list, int16_t kind) {
  return ask(EngineOp::IndexAdd,
             call(EngineOp::IndexAdd, str(name), num(count), fields(list, count), num(kind)))
      .result;
}
int16_t indexDrop(const char *name, int16_t indexNo) {
  return ask(EngineOp::IndexDrop, call(EngineOp::IndexDrop, str(name), num(indexNo))).result;
}
int16_t indexMap(const char *name, int16_t count, const int16_t *list, const char *indexName,
                 int16_t mode, int16_t *indexNo) {
  Reply r =
      ask(EngineOp::IndexMap, call(EngineOp::IndexMap, str(name), num(count), fields(list, count),
                                   str(indexName), num(mode), out(indexNo)));
  if (r.result == 0) put(indexNo, r.value, 0);
  return r.result;
}
int16_t indexDescribe(const char *fileName, char *fieldName, int16_t *indexNo, int16_t *fieldCount,
                      int16_t *mode, int16_t *maintained) {
  Reply r =
      ask(EngineOp::IndexDescribe, call(EngineOp::IndexDescribe, str(fileName), out(fieldName),
                                        out(indexNo), out(fieldCount), out(mode), out(maintained)));
  if (r.result == 0) {
    // The call carries no buffer size, so the caller's buffer must hold 26 bytes; a longer
    // scripted name is cut to 25 characters and a NUL.
    putText(fieldName, 26, r.text.value_or(""));
    put(indexNo, r.value, 0);
    // A reply's single value goes to indexNo. These three outputs cannot be scripted and are 1 on
    // every success.
    put(fieldCount, std::optional<int32_t>{}, 1);
    put(mode, std::optional<int32_t>{}, 1);
    put(maintained, std::optional<int32_t>{}, 1);
  }
  return r.result;
}
int16_t bufferOpen(uint16_t th, uint16_t *rh) {
  Reply r = ask(EngineOp::BufferOpen, call(EngineOp::BufferOpen, num(th), out(rh)));
  if (r.result == 0) put(rh, r.value, 2);
  return r.result;
}
int16_t bufferClose(uint16_t rh) {
  return ask(EngineOp::BufferClose, call(EngineOp::BufferClose, num(rh))).result;
}
int16_t bufferEmpty(uint16_t rh) {
  return ask(EngineOp::BufferEmpty, call(EngineOp::BufferEmpty, num(rh))).result;
}
int16_t recordGet(uint16_t th, uint16_t rh) {
  return ask(EngineOp::RecordGet, call(EngineOp::RecordGet, num(th), num(rh))).result;
}
// The put functions only log what they are given. A later get from the same buffer returns its own
// scripted reply, not the value put here.
int16_t putShort(uint16_t rh, int16_t field, int16_t value) {
  return ask(EngineOp::PutShort, call(EngineOp::PutShort, num(rh), num(field), num(value))).result;
}
int16_t putNumber(uint16_t rh, int16_t field, double value) {
  return ask(EngineOp::PutNumber, call(EngineOp::PutNumber, num(rh), num(field), dbl(value)))
      .result;
}
int16_t putAlpha(uint16_t rh, int16_t field, const char *value) {
  return ask(EngineOp::PutAlpha, call(EngineOp::PutAlpha, num(rh), num(field), str(value))).result;
}
int16_t putDate(uint16_t rh, int16_t field, int32_t value) {
  return ask(EngineOp::PutDate, call(EngineOp::PutDate, num(rh), num(field), num(value))).result;
}
int16_t getShort(uint16_t rh, int16_t field, int16_t *value) {
  Reply r = ask(EngineOp::GetShort, call(EngineOp::GetShort, num(rh), num(field), out(value)));
  if (r.result == 0) put(value, r.value, 0);
  return r.result;
}
int16_t getNumber(uint16_t rh, int16_t field, double *value) {
  Reply r = ask(EngineOp::GetNumber, call(EngineOp::GetNumber, num(rh), num(field), out(value)));
  // Takes the reply's `number`, not its `value`: put() handles 32-bit integers only and would lose
  // the fraction.
  if (r.result == 0 && value) *value = r.number.value_or(0.0);
  return r.result;
}
int16_t getAlpha(uint16_t rh, int16_t field, int16_t bufSize, char *value) {
  Reply r = ask(EngineOp::GetAlpha,
                call(EngineOp::GetAlpha, num(rh), num(field), num(bufSize), out(value)));
  if (r.result == 0) putText(value, bufSize, r.text.value_or(""));
  return r.result;
}
int16_t getDate(uint16_t rh, int16_t field, int32_t *value) {
  Reply r = ask(EngineOp::GetDate, call(EngineOp::GetDate, num(rh), num(field), out(value)));
  if (r.result == 0) put(value, r.value, 0);
  return r.result;
}
// Splits a date held as the decimal number YYYYMMDD: 20240315 gives month 20240315 / 100 % 100 =
// 3, day 20240315 % 100 = 15 and year 20240315 / 10000 = 2024. Each of the reply's parts, in the
// order month, day, year, replaces its own output alone.
int16_t dateDecode(int32_t date, int16_t *month, int16_t *day, int16_t *year) {
  Reply r = ask(EngineOp::DateDecode,
                call(EngineOp::DateDecode, num(date), out(month), out(day), out(year)));
  if (r.result == 0) {
    if (month) *month = r.parts[0].value_or(static_cast<int16_t>(date / 100 % 100));
    if (day) *day = r.parts[1].value_or(static_cast<int16_t>(date % 100));
    if (year) *year = r.parts[2].value_or(static_cast<int16_t>(date / 10000));
  }
  return r.result;
}
int16_t dateEncode(int16_t month, int16_t day, int16_t year, int32_t *date) {
  Reply r = ask(EngineOp::DateEncode,
                call(EngineOp::DateEncode, num(month), num(day), num(year), out(date)));
  // The reverse of dateDecode: month 3, day 15, year 2024 give 20240000 + 300 + 15 = 20240315. The
  // parts are not checked, so a test that wants an impossible date refused must script the failing
  // result.
  if (r.result == 0) put(date, r.value, year * 10000 + month * 100 + day);
  return r.result;
}
// No position is kept: the moves and searches only log the call and return the scripted result.
// Code that loops over records until a move fails needs that failure scripted, or the loop does
// not end.
int16_t gotoNumber(uint16_t th, int32_t number) {
  return ask(EngineOp::GotoNumber, call(EngineOp::GotoNumber, num(th), num(number))).result;
}
int16_t gotoFirst(uint16_t th) {
  return ask(EngineOp::GotoFirst, call(EngineOp::GotoFirst, num(th))).result;
}
int16_t gotoLast(uint16_t th) {
  return ask(EngineOp::GotoLast, call(EngineOp::GotoLast, num(th))).result;
}
int16_t gotoNext(uint16_t th) {
  return ask(EngineOp::GotoNext, call(EngineOp::GotoNext, num(th))).result;
}
int16_t gotoPrev(uint16_t th) {
  return ask(EngineOp::GotoPrev, call(EngineOp::GotoPrev, num(th))).result;
}
int16_t searchKey(uint16_t th, uint16_t rh, int16_t count, int16_t mode) {
  return ask(EngineOp::SearchKey,
             call(EngineOp::SearchKey, num(th), num(rh), num(count), num(mode)))
      .result;
}
int16_t searchField(uint16_t th, uint16_t rh, int16_t field, int16_t mode) {
  return ask(EngineOp::SearchField,
             call(EngineOp::SearchField, num(th), num(rh), num(field), num(mode)))
      .result;
}
int16_t recordNumber(uint16_t th, int32_t *number) {
  Reply r = ask(EngineOp::RecordNumber, call(EngineOp::RecordNumber, num(th), out(number)));
  if (r.result == 0) put(number, r.value, 0);
  return r.result;
}
int16_t recordAdd(uint16_t th, uint16_t rh) {
  return ask(EngineOp::RecordAdd, call(EngineOp::RecordAdd, num(th), num(rh))).result;
}
int16_t recordInsert(uint16_t th, uint16_t rh) {
  return ask(EngineOp::RecordInsert, call(EngineOp::RecordInsert, num(th), num(rh))).result;
}
int16_t recordReplace(uint16_t th, uint16_t rh) {
  return ask(EngineOp::RecordReplace, call(EngineOp::RecordReplace, num(th), num(rh))).result;
}
int16_t recordDelete(uint16_t th) {
  return ask(EngineOp::RecordDelete, call(EngineOp::RecordDelete, num(th))).result;
}
int16_t save() {
  return ask(EngineOp::Save, call(EngineOp::Save)).result;
}
int16_t recordLock(uint16_t th, uint16_t *lh) {
  Reply r = ask(EngineOp::RecordLock, call(EngineOp::RecordLock, num(th), out(lh)));
  if (r.result == 0) put(lh, r.value, 3);
  return r.result;
}
int16_t recordUnlock(uint16_t th, uint16_t lh) {
  return ask(EngineOp::RecordUnlock, call(EngineOp::RecordUnlock, num(th), num(lh))).result;
}
int16_t gotoLocked(uint16_t th, uint16_t lh) {
  return ask(EngineOp::GotoLocked, call(EngineOp::GotoLocked, num(th), num(lh))).result;
}
int16_t blobOpenRead(uint16_t rh, int16_t field, uint16_t *bh) {
  Reply r = ask(EngineOp::BlobOpenRead, call(EngineOp::BlobOpenRead, num(rh), num(field), out(bh)));
  if (r.result == 0) put(bh, r.value, 4);
  return r.result;
}
int16_t blobOpenWrite(uint16_t rh, int16_t field, uint16_t *bh, int32_t size, int16_t copyOld) {
  Reply r = ask(EngineOp::BlobOpenWrite, call(EngineOp::BlobOpenWrite, num(rh), num(field), out(bh),
                                              num(size), num(copyOld)));
  if (r.result == 0) put(bh, r.value, 4);
  return r.result;
}
int16_t blobClose(uint16_t bh, int16_t accept) {
  return ask(EngineOp::BlobClose, call(EngineOp::BlobClose, num(bh), num(accept))).result;
}
int16_t blobDrop(uint16_t rh, int16_t field) {
  return ask(EngineOp::BlobDrop, call(EngineOp::BlobDrop, num(rh), num(field))).result;
}
int16_t blobSize(uint16_t bh, int32_t *size) {
  Reply r = ask(EngineOp::BlobSize, call(EngineOp::BlobSize, num(bh), out(size)));
  if (r.result == 0) put(size, r.value, 0);
  return r.result;
}
int16_t blobRead(uint16_t bh, uint16_t count, int32_t offset, void *dst) {
  Reply r =
      ask(EngineOp::BlobRead, call(EngineOp::BlobRead, num(bh), num(count), num(offset), out(dst)));
  if (r.result == 0 && dst) {
    const std::string text = r.text.value_or("");
    // Copies from the start of the scripted text whatever the offset, so a blob read in pieces
    // needs one queued reply for each piece. At most `count` bytes are written: "abc" for a count
    // of 10 fills 3 bytes, adds no NUL and leaves the other 7 alone.
    std::memcpy(dst, text.data(), std::min<size_t>(count, text.size()));
  }
  return r.result;
}
// The data itself is part of the logged call, escaped by bytes(), so a test can compare what was
// written. A null source is logged as "null" with the count as given.
int16_t blobWrite(uint16_t bh, uint16_t count, int32_t offset, const void *src) {
  return ask(EngineOp::BlobWrite, call(EngineOp::BlobWrite, num(bh), num(count), num(offset),
                                       bytes(src, src ? count : 0)))
      .result;
}
int16_t memoHead(uint16_t rh, int16_t field, int16_t bufSize, char *dst, int16_t *count) {
  Reply r = ask(EngineOp::MemoHead,
                call(EngineOp::MemoHead, num(rh), num(field), num(bufSize), out(dst), out(count)));
  if (r.result == 0 && dst && bufSize > 0) {
    const std::string text = r.text.value_or("");
    const size_t copied = std::min<size_t>(static_cast<size_t>(bufSize), text.size());
    std::memcpy(dst, text.data(), copied);
    // The NUL is added only where there is room. With bufSize 4, "ab" gives two bytes, a NUL and
    // count 2, while "abcd" fills the buffer without a NUL and gives count 4, so the caller must
    // go by the count.
    if (copied < static_cast<size_t>(bufSize)) dst[copied] = '\0';
    if (count) *count = static_cast<int16_t>(copied);
  }
  return r.result;
}

// Designated initializers must follow the order in which EngineBinding declares its members. A
// function pointer left out here would be null. The table has static lifetime, so the pointer
// given to bindEngine stays valid.
const EngineBinding kScripted = {
    .sessionStart = sessionStart,
    .sessionEnd = sessionEnd,
    .passwordAdd = passwordAdd,
    .passwordRemove = passwordRemove,
    .lockHolder = lockHolder,
    .tableExists = tableExists,
    .tableCreate = tableCreate,
    .tableDelete = tableDelete,
    .tableCopy = tableCopy,
    .tableRename = tableRename,
    .tableOpen = tableOpen,
    .tableClose = tableClose,
    .recordCount = recordCount,
    .tableChanged = tableChanged,
    .tableRefresh = tableRefresh,
    .tableLock = tableLock,
    .tableUnlock = tableUnlock,
    .indexAdd = indexAdd,
    .indexDrop = indexDrop,
    .indexMap = indexMap,
    .indexDescribe = indexDescribe,
    .bufferOpen = bufferOpen,
    .bufferClose = bufferClose,
    .bufferEmpty = bufferEmpty,
    .recordGet = recordGet,
    .putShort = putShort,
    .putNumber = putNumber,
    .putAlpha = putAlpha,
    .putDate = putDate,
    .getShort = getShort,
    .getNumber = getNumber,
    .getAlpha = getAlpha,
    .getDate = getDate,
    .dateDecode = dateDecode,
    .dateEncode = dateEncode,
    .gotoNumber = gotoNumber,
    .gotoFirst = gotoFirst,
    .gotoLast = gotoLast,
    .gotoNext = gotoNext,
    .gotoPrev = gotoPrev,
    .searchKey = searchKey,
    .searchField = searchField,
    .recordNumber = recordNumber,
    .recordAdd = recordAdd,
    .recordInsert = recordInsert,
    .recordReplace = recordReplace,
    .recordDelete = recordDelete,
    .save = save,
    .recordLock = recordLock,
    .recordUnlock = recordUnlock,
    .gotoLocked = gotoLocked,
    .blobOpenRead = blobOpenRead,
    .blobOpenWrite = blobOpenWrite,
    .blobClose = blobClose,
    .blobDrop = blobDrop,
    .blobSize = blobSize,
    .blobRead = blobRead,
    .blobWrite = blobWrite,
    .memoHead = memoHead,
};

}  // namespace

ScriptedEngine::ScriptedEngine() {
  // Checked before anything is changed: when this throws, the destructor does not run, and the
  // engine already live stays bound.
  if (current) throw std::logic_error("only one ScriptedEngine at a time");
  current = this;
  previous_ = bindEngine(&kScripted);
}

ScriptedEngine::~ScriptedEngine() {
  // The earlier binding goes back first, so the scripted functions are unbound before `current`
  // becomes null.
  bindEngine(previous_);
  current = nullptr;
}

ScriptedEngine &ScriptedEngine::active() {
  if (!current) throw std::logic_error("no ScriptedEngine is bound");
  return *current;
}

// Replies queue up for each operation separately and are used once each, in the order they were
// added.
void ScriptedEngine::on(EngineOp op, Reply reply) {
  queued_[op].push_back(std::move(reply));
}
// Serves an operation whenever its queue is empty. A second call for the same operation replaces
// the first reply.
void ScriptedEngine::always(EngineOp op, Reply reply) {
  always_[op] = std::move(reply);
}
// Counts from 1 over the calls of all operations since the log was last cleared, and 0 turns it
// off. It stays set after it has struck, so after clearCalls() the n-th new call fails as well.
void ScriptedEngine::failCall(size_t n, int16_t result) {
  failAt_ = n;
  failResult_ = result;
}

std::vector<int> ScriptedEngine::ordinals() const {
  return ordinals_;
}

// Empties both logs together, as they run in parallel: entry i of each is the same call. Scripted
// replies and a set failure stay.
void ScriptedEngine::clearCalls() {
  calls_.clear();
  ordinals_.clear();
}

// Also drops the script, while the engine stays bound. failResult_ may keep its value, because it
// is not read while failAt_ is 0.
void ScriptedEngine::reset() {
  clearCalls();
  queued_.clear();
  always_.clear();
  failAt_ = 0;
}

// A queued reply comes first, then the fixed one, then a default Reply. With A and B queued and C
// fixed, four calls get A, B, C, C.
Reply ScriptedEngine::answer(EngineOp op, std::string text) {
  // Logged before the reply is chosen, so calls_.size() below is this call's own number, counted
  // from 1.
  calls_.push_back(std::move(text));
  ordinals_.push_back(static_cast<int>(op));
  Reply reply;
  auto queued = queued_.find(op);
  if (queued != queued_.end() && !queued->second.empty()) {
    reply = queued->second.front();
    queued->second.pop_front();
  } else if (auto fixed = always_.find(op); fixed != always_.end()) {
    reply = fixed->second;
  }
  // Overrides the reply chosen above. A queued reply has been taken off by then and is used up, so
  // the next call of that operation gets the one after it.
  if (failAt_ != 0 && calls_.size() == failAt_) reply = fail(failResult_);
  return reply;
}

}  // namespace zt::testing
