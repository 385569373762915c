// multi_user_crew.h: the worker processes of the many-users benchmark.
//
// A Crew forks workers that share one anonymous shared mapping with the
// parent: each worker sets itself up (its own ZAMTABLE session, say),
// reports ready, waits for the common start, works until the parent says
// stop, and leaves its figures in its slot. The parent never has an engine
// session open while it forks. Workers end with _exit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

// What one worker did.
struct WorkerFigures {
  uint64_t done = 0;      // operations (reads, updates) completed
  uint64_t failures = 0;  // operations that failed
  uint64_t longestWaitNs = 0;
  double seconds = 0;      // from the start to the stop, as the worker saw it
  double cpuSeconds = 0;   // processor time the worker used meanwhile
  char failure[120] = {};  // the first failure's text
};

// A worker's view of the run.
class WorkerRun {
 public:
  explicit WorkerRun(WorkerFigures &figures, const std::atomic<int> &stop)
      : figures_(figures), stop_(stop) {}
  bool stopped() const { return stop_.load(std::memory_order_relaxed) != 0; }
  WorkerFigures &figures() { return figures_; }
  // Counts a failure and keeps the first one's text.
  void fail(const char *text);

 private:
  WorkerFigures &figures_;
  const std::atomic<int> &stop_;
};

class Crew {
 public:
  // A worker: `setUp` runs before the start (untimed; false: the worker
  // gives up and the run counts it as failed), `work` from the start until
  // it returns, which it does soon after stopped(); `tearDown` after it.
  struct Worker {
    std::function<bool()> setUp;
    std::function<void(WorkerRun &)> work;
    std::function<void()> tearDown;
  };

  Crew();
  ~Crew();
  Crew(const Crew &) = delete;
  Crew &operator=(const Crew &) = delete;

  // Forks a worker; its figures are figures(i) for the i-th one added.
  void add(const Worker &worker);
  // Forks one busy loop per core, which spin until the run stops and have
  // no figures.
  void addBusyLoops();
  // Starts every worker together once all are set up, stops them after
  // `seconds`, and waits for them (once per crew). False when a worker did not set up or
  // did not end cleanly.
  bool run(double seconds);
  const WorkerFigures &figures(size_t i) const;
  size_t workers() const { return pids_.size(); }

 private:
  struct Shared;
  pid_t fork(const std::function<void()> &body);
  Shared *shared_ = nullptr;
  std::vector<pid_t> pids_;  // workers with figures
  std::vector<pid_t> busy_;  // busy loops
  bool finished_ = false;    // run() has reaped every process
};

// The number of cores this process may run on.
int coreCount();
// The system's load average over the last minute.
double loadAverage();

}  // namespace bench
