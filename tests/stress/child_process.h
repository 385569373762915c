// child_process.h: a helper process for the stress tests: a function run
// in a forked child that reports to the parent through a pipe and can be
// killed at any instant, and the small fixed-size reports it sends.
//
// The parent must hold no engine session while it forks: the child starts
// its own. A child never returns into the test program: it ends with
// _exit, so no test framework state runs twice.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace zt::testing {

// One report of a child: a kind letter and a number. A report is far below
// PIPE_BUF, so it reaches the pipe whole or not at all, even when the child
// is killed while writing it.
#pragma pack(push, 1)
struct Report {
  char kind = 0;
  int32_t value = 0;
};
#pragma pack(pop)

// Sends one report down `fd`; false when the pipe is gone.
inline bool sendReport(int fd, char kind, int32_t value) {
  Report report{kind, value};
  ssize_t written;
  do {
    written = ::write(fd, &report, sizeof report);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof report);
}

class ChildProcess {
 public:
  // The longest a child may live before SIGALRM ends it.
  static constexpr unsigned kLifetimeSeconds = 300;

  // Forks a child that runs body(reportFd) and ends with _exit(result).
  // Throws std::runtime_error when the pipe or the fork fails.
  explicit ChildProcess(const std::function<int(int reportFd)> &body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      ::alarm(kLifetimeSeconds);  // never outlive a stuck parent
      ::close(fds[0]);
      ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    reports_ = fds[0];
    ::fcntl(reports_, F_SETFL, ::fcntl(reports_, F_GETFL) | O_NONBLOCK);
  }
  ~ChildProcess() {
    if (pid_ > 0) kill();
    if (reports_ >= 0) ::close(reports_);
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // The read end of the report pipe (non-blocking), for poll.
  int reportFd() const { return reports_; }

  // Moves the reports that have arrived into `into` and gives true while
  // the pipe is open; false once the child closed it (it ended).
  bool collect(std::string &into) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(reports_, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
  // Waits until the child closes the pipe, collecting every report.
  void drain(std::string &into) {
    while (collect(into)) waitForReports(1000);
  }
  // Collects until `into` holds `count` reports, the child closed the pipe
  // or `timeoutMs` passed; true when the reports are there.
  bool awaitReports(std::string &into, size_t count, int timeoutMs) {
    const size_t wanted = count * sizeof(Report);
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
      const bool open = collect(into);
      if (into.size() >= wanted || !open) break;
      waitForReports(10);
    }
    return into.size() >= wanted;
  }

  // Kills the child with SIGKILL and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  // Waits for the child to end: its exit status, or 128 + the signal that
  // ended it.
  int wait() { return pid_ > 0 ? reap() : status_; }

 private:
  void waitForReports(int timeoutMs) {
    pollfd ready{reports_, POLLIN, 0};
    ::poll(&ready, 1, timeoutMs);
  }
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  pid_t pid_ = -1;
  int reports_ = -1;
  int status_ = 0;
};

// Splits whole reports off the front of `bytes`, calling take(kind, value)
// for each; a partial one stays for later.
template <typename Take>
void takeReports(std::string &bytes, Take &&take) {
  size_t used = 0;
  while (bytes.size() - used >= sizeof(Report)) {
    Report report;
    std::memcpy(&report, bytes.data() + used, sizeof report);
    take(report.kind, int32_t{report.value});
    used += sizeof report;
  }
  bytes.erase(0, used);
}

}  // namespace zt::testing
