// library_fixture.cc: the shared test helpers.
#include "library_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session_state.h"
#include "trace_log.h"

namespace zt::testing {
namespace {
// These helpers work on state the whole process shares: one list of messages with one hook
// function that fills it, the library's session object, and the current directory. A new capture
// empties the list for good, while the hook and the directory are put back on destruction.
std::vector<std::string> captured;
int16_t capture(const char *text) {
  captured.emplace_back(text);
  return 1;
}
}  // namespace

void resetSessionState() {
  closeTraceFile();
  session() = SessionState{};
}

TempDir::TempDir() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) previous_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "zamtable-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
  // The old directory is entered before the folder is removed. A destructor must not throw, so a
  // failed return aborts the process.
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) std::abort();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

MessageCapture::MessageCapture() {
  captured.clear();
  previous_ = ZAMSETMESSAGEHOOK(capture);
}
MessageCapture::~MessageCapture() {
  ZAMSETMESSAGEHOOK(previous_);
}
const std::vector<std::string> &MessageCapture::messages() const {
  return captured;
}

}  // namespace zt::testing
