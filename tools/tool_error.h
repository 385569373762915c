// tool_error.h: the one kind of failure the zamtab commands raise. Its text
// is what the user reads after "zamtab: "; main turns it into the exit
// code.
#pragma once

#include <stdexcept>
#include <string>

namespace zamtab {

// Exit codes of the tool (docs/tool.md).
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,   // the command could not do its work
  kExitProblems = 2,  // check: the table has problems (not repaired)
  kExitInUse = 3,     // the table is in use by another session
  kExitUsage = 64,    // wrong usage: unknown command, bad option or argument
};

// A failure of a command: `what()` is the message for the user, "<subject>:
// <detail>" when it was made from the two.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string &message, int exitCode = kExitFailure)
      : std::runtime_error(message), detail_(message), exitCode_(exitCode) {}
  ToolError(const std::string &subject, const std::string &detail, int exitCode = kExitFailure)
      : std::runtime_error(subject + ": " + detail), detail_(detail), exitCode_(exitCode) {}
  // The message without its subject.
  const std::string &detail() const { return detail_; }
  int exitCode() const { return exitCode_; }

 private:
  std::string detail_;
  int exitCode_;
};

}  // namespace zamtab
