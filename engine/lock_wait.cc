// lock_wait.cc: lock waits outside transactions.
#include "lock_wait.h"

#include <chrono>
#include <thread>

#include "result_codes.h"

namespace te {

void pauseBeforeRetry(int attempt) {
  int ms = attempt < 4 ? 2 << attempt : 20;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int16_t runUnderLocks(Session &s, TableHandle &handle, TxKind kind, const LockRule &rule,
                      const std::function<int16_t()> &body) {
  auto deadline = std::chrono::steady_clock::now() + s.settings.lockWait;
  for (int attempt = 0;; ++attempt) {
    Transaction tx(handle.db(), kind);
    LockRegistry registry = handle.store->registry();
    if (auto holder = registry.blockingHolder(handle.key(s.token), rule)) {
      tx.rollback();
      if (std::chrono::steady_clock::now() >= deadline) {
        s.lockHolder = *holder;
        return kTableLocked;
      }
      pauseBeforeRetry(attempt);
      continue;
    }
    int16_t code = body();
    if (code == kOk || kind == TxKind::Read) tx.commit();
    return code;
  }
}

void runReleasing(Connection &db, const std::function<void()> &body) {
  for (int attempt = 0;; ++attempt) {
    try {
      Transaction tx(db, TxKind::Write);
      body();
      tx.commit();
      return;
    } catch (const SqlError &error) {
      if (!error.busy()) throw;
    }
    pauseBeforeRetry(attempt);
  }
}

}  // namespace te
