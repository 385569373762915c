// mishap_support.h: helpers of the tests of what happens to a table when
// its files are touched from outside, when processes are killed in the
// middle of table operations, and when the disk is full or read-only.
//
// Every engine session lives in a forked child (engine_test_support.h);
// the gtest process itself only moves files, mounts scratch file systems
// and checks the results.
#pragma once

#include <dirent.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "../engine/engine_test_support.h"
#include "test_server.h"

namespace mishaps {

using engine_test::Channel;
using engine_test::ChildProcess;
using engine_test::kReplyTimeout;
using engine_test::Received;
using engine_test::Reply;

// A number from the environment variable `name`, or `fallback` when it is
// unset or not a number.
inline uint32_t numberFromEnvironment(const char *name, uint32_t fallback) {
  const char *text = std::getenv(name);
  char *end = nullptr;
  if (!text || !*text) return fallback;
  unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' ? static_cast<uint32_t>(value) : fallback;
}

// The seed of this run's random draws: ZAMTABLE_TEST_SEED when set, else a
// fresh one; printed so that a failure can be replayed.
inline uint32_t runSeed() {
  uint32_t seed = numberFromEnvironment("ZAMTABLE_TEST_SEED", std::random_device{}());
  std::printf("seed %u (replay: ZAMTABLE_TEST_SEED=%u)\n", seed, seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// Runs `body` in a child process holding an engine session of its own and
// gives the Reply it returns (code -1 when the child did not answer).
inline Reply inSession(const std::function<Reply()> &body) {
  ChildProcess child([&](Channel &channel) {
    Reply reply;
    reply.code = te_session_start("mishap", TE_SHARE_SHARED);
    if (reply.code == 0) reply = body();
    te_session_end();
    channel.send(reply);
    return 0;
  });
  Reply reply;
  if (child.channel().receive(reply, kReplyTimeout) != Received::kMessage) {
    ADD_FAILURE() << "the session's child did not answer";
    reply.code = -1;
  }
  child.finish();
  return reply;
}

// Creates the test table `name` (engine_test's, keyed on its first field)
// with the records of keys 1..count, in the calling child's session.
inline Reply makeTable(const std::string &name, int32_t count) {
  engine_test::PeerState state{name};
  Reply reply = engine_test::ops::createTable(state, 0);
  if (reply.code == 0) reply = engine_test::ops::openTable(state, 0);
  for (int32_t key = 1; reply.code == 0 && key <= count; ++key)
    reply = engine_test::ops::addRecord(state, key);
  if (reply.code == 0) reply.code = te_table_close(state.table);
  return reply;
}

// The names in folder `path` (without "." and "..").
inline std::set<std::string> folderEntries(const std::string &path) {
  std::set<std::string> names;
  if (DIR *dir = ::opendir(path.c_str())) {
    while (const dirent *entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// The temporary files the engine builds beside final names.
inline std::set<std::string> temporaryFiles(const std::string &folder) {
  std::set<std::string> found;
  for (const std::string &name : folderEntries(folder))
    if (name.find(".tmp") != std::string::npos) found.insert(name);
  return found;
}

// SQLite's integrity check of the database file at `path`, opened read
// only: "ok" when the file is sound.
inline std::string integrityOf(const std::string &path) {
  sqlite3 *db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      result = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

// The number of records in the database file at `path` (-1 when it cannot
// be read).
inline long recordsIn(const std::string &path) {
  sqlite3 *db = nullptr;
  long count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM te_records", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// A small tmpfs mounted on a fresh folder for the test's life (the test
// runs as root), for a disk that fills up or turns read-only.
class ScratchMount {
 public:
  explicit ScratchMount(const char *size) {
    char folder[] = "/tmp/zamtable-mishap-XXXXXX";
    if (!::mkdtemp(folder)) return;
    path_ = folder;
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  ScratchMount(const ScratchMount &) = delete;
  ScratchMount &operator=(const ScratchMount &) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed.
  const std::string &why() const { return why_; }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Remounts the file system read-only, or writable again: true when done.
  bool setReadOnly(bool readOnly) {
    unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", path_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  std::string path_;
  std::string why_ = "no folder";
  bool mounted_ = false;
};

}  // namespace mishaps
