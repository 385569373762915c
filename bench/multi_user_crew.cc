// multi_user_crew.cc: forking, starting together and stopping the
// benchmark's worker processes.
#include "multi_user_crew.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {
// Measures worker processes through a shared memory mapping that serves as both barrier and result
// store. Each forked worker reports its set-up by raising ready or unready, and the ready ones
// spin; run() waits for all the reports, raises start, sleeps, raises stop and reaps the children.
// Since start and stop are never lowered again, workers and busy loops have to be added before
// run().
constexpr size_t kMostWorkers = 64;
using Clock = std::chrono::steady_clock;

double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
}  // namespace

struct Crew::Shared {
  std::atomic<int> ready{0};
  std::atomic<int> unready{0};  // workers whose set-up failed
  std::atomic<int> start{0};
  std::atomic<int> stop{0};
  WorkerFigures figures[kMostWorkers];
};

void WorkerRun::fail(const char *text) {
  // The post-increment lets only the first call store its text, which snprintf cuts to 119
  // characters plus the terminator.
  if (figures_.failures++ == 0)
    std::snprintf(figures_.failure, sizeof figures_.failure, "%s", text ? text : "");
}

Crew::Crew() {
  // Mapped before any fork, so that parent and children see each other's writes at the same
  // address.
  void *area =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::runtime_error("mmap failed");
  shared_ = new (area) Shared;
}

Crew::~Crew() {
  // Stop is raised before start, so a worker released here finds stopped() already true.
  shared_->stop = 1;
  shared_->start = 1;
  if (!finished_) {
    for (pid_t pid : busy_) waitpid(pid, nullptr, 0);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  shared_->~Shared();
  munmap(shared_, sizeof(Shared));
}

pid_t Crew::fork(const std::function<void()> &body) {
  // Output still buffered would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  return pid;
}

void Crew::add(const Worker &worker) {
  if (pids_.size() >= kMostWorkers) throw std::runtime_error("too many workers");
  WorkerFigures &figures = shared_->figures[pids_.size()];
  Shared &shared = *shared_;
  pids_.push_back(fork([&] {
    if (!worker.setUp()) {
      // The child still exits with 0, so this count is what tells run() of the failure.
      ++shared.unready;
      return;
    }
    ++shared.ready;
    while (!shared.start.load() && !shared.stop.load()) std::this_thread::yield();
    WorkerRun run(figures, shared.stop);
    // Timed from here, so set-up and the wait at the barrier stay out of both figures.
    Clock::time_point began = Clock::now();
    double cpuBefore = processorSeconds();
    worker.work(run);
    figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    figures.cpuSeconds = processorSeconds() - cpuBefore;
    worker.tearDown();
  }));
}

void Crew::addBusyLoops() {
  Shared &shared = *shared_;
  for (int core = 0; core < coreCount(); ++core)
    busy_.push_back(fork([&] {
      volatile uint64_t spins = 0;
      while (!shared.stop.load(std::memory_order_relaxed)) spins = spins + 1;
    }));
}

bool Crew::run(double seconds) {
  while (shared_->ready.load() + shared_->unready.load() < static_cast<int>(pids_.size()))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  shared_->start = 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  shared_->stop = 1;
  bool clean = shared_->unready.load() == 0;
  for (pid_t pid : pids_) {
    int status = 0;
    // waitpid comes before `clean` in the chain, so each worker is reaped even after another has
    // failed.
    clean =
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && clean;
  }
  for (pid_t pid : busy_) waitpid(pid, nullptr, 0);
  finished_ = true;
  return clean;
}

const WorkerFigures &Crew::figures(size_t i) const {
  return shared_->figures[i];
}

int coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Without a readable affinity mask, one core is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace bench
