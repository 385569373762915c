// other_user.h: another user of the same tables in a process of its own,
// for the end-to-end tests that need a second session (the library keeps
// one session per process).
//
// The child runs a script of the test's and ends with its exit code; the
// script talks to the test over two pipes, one byte a message. Fork only
// while this process has no session open: the child must start its own.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace zt::testing {

class OtherUser {
 public:
  // The child's work: reads commands from `commands`, writes replies to
  // `replies`; its result is the child's exit code (0: all went well).
  using Script = std::function<int(int commands, int replies)>;

  explicit OtherUser(const Script &script) {
    int commands[2], replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(replies[0]);
      ::_exit(script(commands[0], replies[1]));
    }
    ::close(commands[0]);
    ::close(replies[1]);
    commands_ = commands[1];
    replies_ = replies[0];
  }
  // A child still running sees its commands end and is waited for; one
  // that does not then exit with 0 is a failure.
  ~OtherUser() {
    ::close(commands_);
    if (pid_ > 0) {
      const int status = wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the other user ended with wait status " << status;
    }
    ::close(replies_);
  }
  OtherUser(const OtherUser &) = delete;
  OtherUser &operator=(const OtherUser &) = delete;

  // The child's next reply; `ended` when it has ended.
  char reply(char ended = 'X') {
    char c = ended;
    return ::read(replies_, &c, 1) == 1 ? c : ended;
  }
  void send(char command) {
    if (::write(commands_, &command, 1) != 1) ADD_FAILURE() << "the other user is gone";
  }
  // Waits for the child to end: its exit code, -1 when it did not exit.
  int finish() {
    const int status = wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Kills the child without letting it release anything: its wait status.
  int kill() {
    ::kill(pid_, SIGKILL);
    return wait();
  }

  // The script's side of the pipes: one byte sent (a child that cannot
  // reply ends with 3), one byte received (0 when the test closed).
  static void answer(int replies, char c) {
    if (::write(replies, &c, 1) != 1) ::_exit(3);
  }
  static char awaitCommand(int commands) {
    char c = 0;
    return ::read(commands, &c, 1) == 1 ? c : 0;
  }

 private:
  // Waits for the child once: its wait status (kept for later calls).
  int wait() {
    if (pid_ > 0) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return status_;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int commands_ = -1, replies_ = -1;
};

}  // namespace zt::testing
