// write_batch.cc: write batches (te_batch_begin, te_batch_end): one
// transaction on a table's connection whose writes are savepoints.
#include "write_batch.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "commit_notes.h"
#include "counted_index.h"
#include "engine_error.h"
#include "result_codes.h"
#include "scoped_pragmas.h"
#include "tabengine.h"
#include "table_meta.h"

namespace te {

namespace {

constexpr const char kSavepoint[] = "te_batch_write";
// Settings of the connection while a batch is open: a page cache large
// enough that the pages a batch changes stay in memory until its commit
// writes each of them to the log once (SQLite writes changed pages early
// only when the cache is full), and temporary files in memory, where the
// savepoints keep the pages they would restore (else a file, written for
// every write of the batch).
constexpr PragmaValue kTemporaryFilesInMemory{"temp_store", 2};

// One open batch: the transaction that holds its writes, and the savepoints
// that the engine's transactions on the connection become meanwhile. Once
// SQLite has ended the transaction by itself (it does so after some
// failures, a full disk for one) or a savepoint could not be undone, the
// batch is lost: it takes no more writes (they would commit on their own)
// and its end rolls back and gives the failure.
class WriteBatch : public TransactionNest {
 public:
  explicit WriteBatch(std::shared_ptr<TableStore> store)
      : store_(std::move(store)),
        settings_(std::in_place, store_->db(),
                  std::initializer_list<PragmaValue>{kBulkCacheSize, kTemporaryFilesInMemory}),
        outer_(std::in_place, store_->db(), TxKind::Write) {
    store_->db().nestTransactions(this);
    // Nobody else reads or writes the table until the batch ends: its adds
    // take their places in the counted index in bulk.
    CountedIndex::deferAdds(store_->db());
    // Nor does anybody else see the change counter, the last id or the
    // last physical key before its end: kept in memory meanwhile.
    store_->db().batchNotes() = Connection::BatchNotes{};
    store_->db().batchNotes().open = true;
  }
  ~WriteBatch() override { end(false); }
  WriteBatch(const WriteBatch &) = delete;
  WriteBatch &operator=(const WriteBatch &) = delete;

  const TableStore *store() const { return store_.get(); }

  void begin() override {
    checkOpen();
    Connection &db = store_->db();
    // A write of one statement needs no savepoint: SQLite undoes a failed
    // statement by itself. The rows changed so far tell at its end whether
    // the statement ran.
    if (db.batchNotes().oneStatementWrite && db.raw() != nullptr) {
      levels_.push_back(Level{false, CommitNotes::rowsChanged(db.raw())});
      return;
    }
    Query(db, std::string("SAVEPOINT ") + kSavepoint).run();
    levels_.push_back(Level{true, 0});
  }

  void commit() override {
    const Level level = popLevel();
    if (level.savepoint) Query(store_->db(), std::string("RELEASE ") + kSavepoint).run();
    store_->readCache().forget();
    checkOpen();
  }

  void rollback() noexcept override {
    store_->readCache().forget();
    const Level level = popLevel();
    if (!level.savepoint) {
      // Nothing to undo unless the write's statement went in and something
      // after it failed: then the batch cannot keep the write whole.
      if (CommitNotes::rowsChanged(store_->db().raw()) != level.rowsBefore) lose(kSystemError);
      return;
    }
    try {
      Query(store_->db(), std::string("ROLLBACK TO ") + kSavepoint).run();
      CountedIndex::forgetRolledBack(store_->db());
      Query(store_->db(), std::string("RELEASE ") + kSavepoint).run();
    } catch (const SqlError &error) {
      lose(error.result());
    } catch (...) {
      lose(kOutOfMemory);
    }
    if (!store_->db().inTransaction()) lose(kSystemError);
  }

  // Commits (commit true) or rolls back the batch: 0, or why it could not
  // commit (nothing of it is kept then). Wakes the table's waiters.
  int16_t end(bool commit) noexcept {
    if (!outer_) return failure_;
    store_->db().nestTransactions(nullptr);
    int16_t code = commit ? failure_ : kOk;
    if (commit && code == kOk)
      code = guarded([&] {
        CountedIndex::placeDeferred(store_->db());
        writeBatchMeta(store_->db());
        outer_->commit();
        return kOk;
      });
    outer_.reset();
    CountedIndex::stopDeferring(store_->db());
    store_->db().batchNotes() = Connection::BatchNotes{};
    settings_.reset();
    store_->readCache().forget();
    store_->registry().liveFile().signal().notify();
    return code;
  }

 private:
  // Throws the batch's failure once it is lost.
  void checkOpen() {
    if (failure_ == kOk && !store_->db().inTransaction()) failure_ = kSystemError;
    if (failure_ != kOk) fail(failure_);
  }
  // One nested transaction: a savepoint, or a write of one statement that
  // began when `rowsBefore` rows had been changed on the connection.
  struct Level {
    bool savepoint = true;
    int64_t rowsBefore = 0;
  };
  Level popLevel() noexcept {
    if (levels_.empty()) return Level{};
    const Level level = levels_.back();
    levels_.pop_back();
    return level;
  }
  void lose(int16_t code) noexcept {
    if (failure_ == kOk) failure_ = code == kOk ? kSystemError : code;
    store_->db().rollbackNow();
  }

  std::shared_ptr<TableStore> store_;
  std::optional<ScopedPragmas> settings_;
  std::optional<Transaction> outer_;
  int16_t failure_ = kOk;
  std::vector<Level> levels_;  // the nested transactions open, innermost last
};

// The open batches of the process's session by table handle. Never
// destroyed: a process that exits with a batch open leaves it to SQLite,
// which drops it as it drops a killed process's, rather than running
// engine code among the static objects' destructors.
std::map<uint16_t, std::unique_ptr<WriteBatch>> &openBatches() {
  static auto *batches = new std::map<uint16_t, std::unique_ptr<WriteBatch>>;
  return *batches;
}

bool batchOpenOn(const TableStore *store) {
  for (const auto &entry : openBatches())
    if (entry.second->store() == store) return true;
  return false;
}

}  // namespace

void abandonBatchOf(uint16_t number) noexcept {
  openBatches().erase(number);
}

}  // namespace te

using namespace te;

extern "C" {

int16_t te_batch_begin(uint16_t tableHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (handle.tableLocks[TE_LOCK_FULL] == 0) return kInvalidArgument;
    if (batchOpenOn(handle.store.get())) return kInvalidArgument;
    auto batch = std::make_unique<WriteBatch>(handle.store);
    openBatches().emplace(tableHandle, std::move(batch));
    return kOk;
  });
}

int16_t te_batch_end(uint16_t tableHandle, int16_t commit) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    te::tableHandle(s, tableHandle);
    if (commit != 0 && commit != 1) return kInvalidArgument;
    auto found = openBatches().find(tableHandle);
    if (found == openBatches().end()) return kInvalidArgument;
    std::unique_ptr<WriteBatch> batch = std::move(found->second);
    openBatches().erase(found);
    return batch->end(commit == 1);
  });
}

}  // extern "C"
