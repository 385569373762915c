// tool_test_support.h: helpers of the zamtab tests: running the built tool
// as a user would (its own process, standard output and error captured),
// an engine session for making test tables, and a sample table with every
// field kind, blank values and a memo text, with a primary key, a
// secondary and a composite index; a second process that holds what a
// test needs until it is killed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "tabengine.h"
#include "test_server.h"

namespace zamtab::testing {

// The built tool: $ZAMTAB_PATH, else tools/zamtab of the build tree that
// holds this test program (<build>/tests/tools_tests).
inline std::string zamtabPath() {
  if (const char *path = std::getenv("ZAMTAB_PATH")) return path;
  char self[PATH_MAX] = "";
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "zamtab";
  std::string dir(self, static_cast<size_t>(length));
  dir.erase(dir.rfind('/'));
  return dir + "/../tools/zamtab";
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs zamtab with `args` in the current directory, standard input from
// `input` (default /dev/null) and standard output to `output` (default: a
// file read back into ToolRun::out), and waits for it.
// zamtab's argument vector: `tool`, then `args` (pointers into both, which
// must outlive it), then null.
inline std::vector<char *> toolArgv(const std::string &tool, const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(tool.c_str())};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts zamtab with `args` in a process of its own whose output and
// errors go to /dev/null, and gives its pid (-1 when fork fails); the
// caller waits for it or kills it.
inline pid_t startQuietTool(const std::vector<std::string> &args) {
  const std::string tool = zamtabPath();
  std::vector<char *> argv = toolArgv(tool, args);
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

inline ToolRun runTool(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                       const std::string &output = "") {
  const std::string outPath = output.empty() ? "zamtab-test.out" : output;
  const std::string errPath = "zamtab-test.err";
  const std::string tool = zamtabPath();
  std::vector<char *> argv = toolArgv(tool, args);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (output.empty()) {
    run.out = zt::testing::readFile(outPath);
    std::remove(outPath.c_str());
  }
  run.err = zt::testing::readFile(errPath);
  std::remove(errPath.c_str());
  return run;
}

inline void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Throws when an engine call used to make a test table fails.
inline void must(int16_t result, const char *what) {
  if (result != 0) throw std::runtime_error(std::string(what) + ": " + std::to_string(result));
}

// An engine session of the test program itself, while it lives.
class TestSession {
 public:
  explicit TestSession(const char *client = "TESTER") {
    must(te_session_start(client, TE_SHARE_SHARED), "session start");
  }
  ~TestSession() { te_session_end(); }
  TestSession(const TestSession &) = delete;
  TestSession &operator=(const TestSession &) = delete;
};

// The engine's day number of a date.
inline int32_t day(int16_t year, int16_t month, int16_t dayOfMonth) {
  int32_t date = 0;
  must(te_date_encode(month, dayOfMonth, year, &date), "date encode");
  return date;
}

inline void putMemo(uint16_t buffer, int16_t field, const std::string &text) {
  const std::string bytes = text + '\0';
  uint16_t blob = 0;
  must(te_blob_open_write(buffer, field, &blob, static_cast<int32_t>(bytes.size()), 0),
       "blob open");
  must(te_blob_write(blob, static_cast<uint16_t>(bytes.size()), 0, bytes.data()), "blob write");
  must(te_blob_close(blob, 1), "blob close");
}

// One record of the sample table; blank values where the optionals are
// empty.
struct SampleRecord {
  const char *name;
  int16_t age;        // -32768: blank
  double height;      // NaN: blank
  int32_t born;       // 0: blank
  const char *notes;  // null: blank
};

// Table `name`: Name A12 (the key), Age S, Height N, Born D, Notes M10;
// a secondary index on Born (number 4) and a composite index "AgeName" on
// Age, Name ignoring case (the first number above the field count, 6).
inline void makeSampleTable(const std::string &name) {
  TestSession session;
  const char *names[] = {"Name", "Age", "Height", "Born", "Notes"};
  const char *types[] = {"A12", "S", "N", "D", "M10"};
  must(te_table_create(name.c_str(), 5, names, types), "create");
  const int16_t key[] = {1}, born[] = {4}, ageName[] = {2, 1};
  must(te_index_add(name.c_str(), 1, key, TE_INDEX_PRIMARY), "primary key");
  must(te_index_add(name.c_str(), 1, born, TE_INDEX_SECONDARY), "index on Born");
  int16_t composite = 0;
  must(te_index_map(name.c_str(), 2, ageName, "AgeName", 0, &composite), "composite map");
  must(te_index_add(name.c_str(), 1, &composite, TE_INDEX_SECONDARY), "composite index");
  const double blank = std::numeric_limits<double>::quiet_NaN();
  const SampleRecord records[] = {
      {"Grace", -32768, 1.55, 0, "Short"},
      {"Ada", 36, 1.65, day(1815, 12, 10), "Wrote the first program, \"Note G\""},
      {"Alan", 41, blank, day(1912, 6, 23), nullptr},
      {"Zu, Chongzhi", 70, 1.7e-3, day(429, 1, 1), "Line one\nline two"},
  };
  uint16_t table = 0, buffer = 0;
  must(te_table_open(name.c_str(), &table, 0, 0), "open");
  must(te_buffer_open(table, &buffer), "buffer");
  for (const SampleRecord &record : records) {
    must(te_buffer_empty(buffer), "empty");
    must(te_put_alpha(buffer, 1, record.name), "put name");
    must(te_put_short(buffer, 2, record.age), "put age");
    must(te_put_number(buffer, 3, record.height), "put height");
    must(te_put_date(buffer, 4, record.born), "put born");
    if (record.notes) putMemo(buffer, 5, record.notes);
    must(te_record_add(table, buffer), "add");
  }
  te_buffer_close(buffer);
  te_table_close(table);
}

// A child process that runs `hold` (engine calls that take locks, say),
// tells whether it succeeded, then waits to be killed holding what it took.
class ChildHolder {
 public:
  explicit ChildHolder(const std::function<bool()> &hold) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const char answer = hold() ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      while (true) pause();
    }
    close(ready[1]);
    char answer = 'n';
    if (read(ready[0], &answer, 1) != 1) answer = 'n';
    close(ready[0]);
    ready_ = answer == 'y';
  }
  ~ChildHolder() { kill(); }
  ChildHolder(const ChildHolder &) = delete;
  ChildHolder &operator=(const ChildHolder &) = delete;
  bool ready() const { return ready_; }
  // Kills the holder; a holder that had ended before (it waits to be
  // killed) is a failure.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the holder ended before it was killed: wait status " << status;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The sample table as `zamtab dump --format csv` gives it: the header and
// records 1 to 4 in key order.
inline const char *const kCsvLines[] = {
    "Name,Age,Height,Born,Notes\r\n",
    "Ada,36,1.65,1815-12-10,\"Wrote the first program, \"\"Note G\"\"\"\r\n",
    "Alan,41,,1912-06-23,\r\n",
    "Grace,,1.55,,Short\r\n",
    "\"Zu, Chongzhi\",70,0.0017,0429-01-01,\"Line one\nline two\"\r\n",
};

// The header and sample records first..last (from 1) as csv.
inline std::string csvRecords(int first, int last) {
  std::string csv = kCsvLines[0];
  for (int i = first; i <= last; ++i) csv += kCsvLines[i];
  return csv;
}

// The lines of `text` from the one after `title` to the next empty line.
inline std::vector<std::string> sectionLines(const std::string &text, const std::string &title) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> section;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (inside && line.empty()) break;
    if (inside) section.push_back(line);
    if (line == title) inside = true;
  }
  return section;
}

}  // namespace zamtab::testing
