// library_fixture.h: helpers the library's tests share: a fresh session
// state, a working folder of its own, the trace file's contents and the
// messages that reached the message hook.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zamshare.h"

namespace zt::testing {

// Puts the session state back to its values at load (closing an open
// trace file).
void resetSessionState();

// A fresh temporary folder, made the current directory while it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // `name` inside the folder.
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// The whole contents of a file ("" when it cannot be read).
std::string readFile(const std::string &path);
// The trace file of the current directory.
inline std::string traceFile() {
  return readFile("servolan.trc");
}

// Collects the messages shown through ZAMSHARE's hook while it lives.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  const std::vector<std::string> &messages() const;

 private:
  ZamMessageHook previous_;
};

// A test fixture with a fresh session state, its own folder and a message
// capture.
class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() { resetSessionState(); }
  ~LibraryTest() override { resetSessionState(); }
  TempDir dir_;
  MessageCapture boxes_;
};

}  // namespace zt::testing
