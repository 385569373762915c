// multi_user_bench.cc: ZAMTABLE with several processes at once, on the
// keyed tables of bench_tables.h (1,000 and 1,000,000 records):
// - PDXREAD by number, PDXIDXREAD exact and PDXREAD next alone, and with a
//   second process updating random records at 100 updates a second and at
//   full speed (each as a ratio to the same read alone in the same run);
// - the summed PDXREAD-by-number rate of 1, 2, 4 and 8 reader processes;
// - 2, 4 and 8 processes doing locked read-modify-write (PDXREAD with the
//   lock flag, add 1 to AMOUNT, PDXWRITE) on records 1..3, retrying a
//   refused record lock at once or after a 2 ms pause, with and without
//   one busy loop per core beside them.
//
// Usage: zamtable_multi_user_bench [--quick] [--sizes=1000,1000000]
//        [--read-seconds=S] [--update-seconds=S] [--part=reads|updates|contended]
//        [--reads=number,exact,next] [--rounds=N]
// --part runs one part alone: the reads, the locked updates, or only the two
// scenarios of 8 updating processes beside busy loops that the figure
// compares. --reads picks which reads run beside a writer (and skips the
// reader processes' rates when it leaves one out). --rounds (1 to 20)
// takes the figures that a loaded machine moves most N times: the
// reads-beside-a-writer figures, each round alone then beside each writer,
// checked by the median of the rounds; and the two update scenarios the
// figure compares, taking turns at going first, compared by the median of
// the rounds' ratios, whose spread is printed with it.
// Prints the figures and checks them; exits with 1 when one is missed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "keyed_zam_table.h"
#include "multi_user_crew.h"
#include "picker.h"
#include "tabengine.h"
#include "zamtable.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One process's ZAMTABLE session (multi-user, guard locks on, tracing off)
// with a keyed table open; opened in the worker's set-up.
class Session : public KeyedZamTable {
 public:
  bool open(const std::string &client, const std::string &path) {
    if (PDXSTART(client.c_str(), 1, 0, nullptr, 0, 1, 0, 0, 0)) return false;
    return KeyedZamTable::open(path) == nullptr;
  }
  void close() {
    PDXCLOSE(&table);
    PDXSTOP();
  }
};

// ---- Reads under a writer ------------------------------------------------

enum class Read { ByNumber, IdxExact, Next };
const char *readName(Read read) {
  return read == Read::ByNumber   ? "PDXREAD by number"
         : read == Read::IdxExact ? "PDXIDXREAD exact"
                                  : "PDXREAD next";
}

// 0: no writer; otherwise updates a second (kFullSpeed: as fast as it can).
constexpr double kFullSpeed = -1;

// Which scenarios run: every one, the reads, the locked updates, or only
// the 8 updating processes beside busy loops.
enum class Part { All, Reads, Updates, Contended };

struct Settings {
  std::vector<int64_t> sizes = {1000, 1000000};
  std::vector<Read> reads = {Read::ByNumber, Read::IdxExact, Read::Next};
  double readSeconds = 3;
  double updateSeconds = 10;
  Part part = Part::All;
  int rounds = 1;  // of the figures compared (--rounds)
};

Crew::Worker reader(const std::string &path, int64_t records, Read read, int seed,
                    Session &session) {
  return Crew::Worker{
      [&session, path, seed] { return session.open("R" + std::to_string(seed), path); },
      [&session, records, read, seed](WorkerRun &run) {
        Picker pick(static_cast<uint64_t>(seed));
        Image image{}, key{};
        while (!run.stopped()) {
          const char *failure = nullptr;
          if (read == Read::ByNumber) {
            failure =
                PDXREAD(&session.table, static_cast<int32_t>(pick.next(records)), &image, 0, 0);
          } else if (read == Read::IdxExact) {
            std::snprintf(key.code, sizeof key.code, "%s", codeOf(pick.next(records)).c_str());
            failure = PDXIDXREAD(&session.table, 1, &key, &image, PDX_FIRST, 0, 0);
          } else if (PDXREAD(&session.table, PDX_NEXT, &image, 0, 0)) {
            failure = PDXREAD(&session.table, PDX_FIRST, &image, 0, 0);
          }
          if (failure)
            run.fail(failure);
          else
            ++run.figures().done;
        }
      },
      [&session] { session.close(); }};
}

// Updates random records (PDXREAD by number, AMOUNT + 1, PDXWRITE to that
// number: one commit each), `rate` a second or at full speed.
Crew::Worker writer(const std::string &path, int64_t records, double rate, Session &session) {
  return Crew::Worker{[&session, path] { return session.open("W", path); },
                      [&session, records, rate](WorkerRun &run) {
                        Picker pick(99);
                        Image image{};
                        Clock::time_point next = Clock::now();
                        while (!run.stopped()) {
                          if (rate > 0) {
                            next += std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / rate));
                            std::this_thread::sleep_until(next);
                          }
                          auto n = static_cast<int32_t>(pick.next(records));
                          const char *failure = PDXREAD(&session.table, n, &image, 0, 0);
                          image.amount += 1;
                          if (!failure) failure = PDXWRITE(&session.table, n, &image);
                          if (failure)
                            run.fail(failure);
                          else
                            ++run.figures().done;
                        }
                      },
                      [&session] { session.close(); }};
}

// The figures of one run of readers (and perhaps a writer).
struct ReadRun {
  bool measured = false;
  double readsPerSecond = 0;     // summed over the readers
  double readsPerCpuSecond = 0;  // all readers' reads over their processor time
  double updatesPerSecond = 0;
  uint64_t failures = 0;
};

double perSecond(const WorkerFigures &figures) {
  return figures.seconds > 0 ? static_cast<double>(figures.done) / figures.seconds : 0;
}

ReadRun runReaders(const std::string &path, int64_t records, Read read, int readers,
                   double updateRate, double seconds) {
  Session session;  // each forked worker has its own copy
  Crew crew;
  for (int i = 0; i < readers; ++i) crew.add(reader(path, records, read, i + 1, session));
  if (updateRate != 0) crew.add(writer(path, records, updateRate, session));
  ReadRun result;
  result.measured = crew.run(seconds);
  double reads = 0, cpuSeconds = 0;
  for (int i = 0; i < readers; ++i) {
    const WorkerFigures &r = crew.figures(size_t(i));
    result.readsPerSecond += perSecond(r);
    result.failures += r.failures;
    reads += static_cast<double>(r.done);
    cpuSeconds += r.cpuSeconds;
  }
  result.readsPerCpuSecond = cpuSeconds > 0 ? reads / cpuSeconds : 0;
  if (updateRate != 0) {
    const WorkerFigures &w = crew.figures(size_t(readers));
    result.updatesPerSecond = perSecond(w);
    result.failures += w.failures;
    if (w.failures)
      std::printf("  writer failed %llu times: %s\n", (unsigned long long)w.failures, w.failure);
  }
  result.measured = result.measured && result.readsPerSecond > 0;
  return result;
}

// "1.23x" or "not measured".
std::string ratioText(bool measured, double ratio) {
  if (!measured) return "not measured";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

// The median of `values` (not empty).
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One read's figures beside the two writers, round after round: the cost
// ratios (infinity when not measured) and the processor-time ratios.
struct BesideWriters {
  std::vector<double> ratio[2], cpuRatio[2];
};

// Takes and prints one round of `read`: alone, then beside each writer.
void readRound(const std::string &path, int64_t records, Read read, const Settings &settings,
               BesideWriters &figures) {
  ReadRun alone = runReaders(path, records, read, 1, 0, settings.readSeconds);
  std::printf("%9lld  %-18s %7.1f us", static_cast<long long>(records), readName(read),
              alone.measured ? 1e6 / alone.readsPerSecond : 0.0);
  const double rates[2] = {100.0, kFullSpeed};
  for (int writer = 0; writer < 2; ++writer) {
    ReadRun with = runReaders(path, records, read, 1, rates[writer], settings.readSeconds);
    bool measured = alone.measured && with.measured && with.updatesPerSecond > 0;
    double ratio = measured ? alone.readsPerSecond / with.readsPerSecond : 0;
    double cpuRatio = measured && with.readsPerCpuSecond > 0
                          ? alone.readsPerCpuSecond / with.readsPerCpuSecond
                          : 0;
    std::printf("   %12s (cpu %5.2fx, %5.0f/s)", ratioText(measured, ratio).c_str(), cpuRatio,
                with.updatesPerSecond);
    figures.ratio[writer].push_back(measured ? ratio : INFINITY);
    figures.cpuRatio[writer].push_back(cpuRatio);
  }
  std::printf("\n");
}

// Prints the reads-under-a-writer table for one size, settings.rounds
// times (and the medians of the rounds when there are more than one);
// false when a ratio (a median) at the largest size is over 1.5.
bool readsUnderAWriter(const std::string &path, int64_t records, bool largest,
                       const Settings &settings) {
  bool met = true;
  for (Read read : settings.reads) {
    BesideWriters figures;
    for (int round = 0; round < settings.rounds; ++round)
      readRound(path, records, read, settings, figures);
    if (settings.rounds > 1) {
      std::printf("%9lld  %-18s median     ", static_cast<long long>(records), readName(read));
      for (int writer = 0; writer < 2; ++writer) {
        const double ratio = median(figures.ratio[writer]);
        std::printf("   %12s (cpu %5.2fx)        ", ratioText(std::isfinite(ratio), ratio).c_str(),
                    median(figures.cpuRatio[writer]));
      }
      std::printf("\n");
    }
    for (int writer = 0; writer < 2; ++writer)
      if (largest) met = met && median(figures.ratio[writer]) <= 1.5;
  }
  return met;
}

// Prints the summed read rate of 1, 2, 4 and 8 readers; false when, on 4
// or more cores at the largest size, 4 readers reach less than 3x one.
bool readerScaling(const std::string &path, int64_t records, bool largest,
                   const Settings &settings) {
  std::printf("%9lld  PDXREAD by number, summed reads/s (reads per processor second):",
              static_cast<long long>(records));
  double one = 0, four = 0;
  for (int readers : {1, 2, 4, 8}) {
    ReadRun run = runReaders(path, records, Read::ByNumber, readers, 0, settings.readSeconds);
    if (readers == 1) one = run.measured ? run.readsPerSecond : 0;
    if (readers == 4) four = run.measured ? run.readsPerSecond : 0;
    if (run.measured)
      std::printf("  %d: %.0f (%.0f)", readers, run.readsPerSecond, run.readsPerCpuSecond);
    else
      std::printf("  %d: not measured", readers);
  }
  bool measured = one > 0 && four > 0;
  std::printf("   4 vs 1: %s\n", ratioText(measured, measured ? four / one : 0).c_str());
  if (!largest || coreCount() < 4) return true;
  return measured && four >= 3 * one;
}

// ---- Locked read-modify-write -------------------------------------------

constexpr int kSharedRecords = 3;

// The sum of AMOUNT over records 1..3, read in a session of its own; NaN
// when it cannot be read.
double sharedTotal(const std::string &path) {
  Session session;
  if (!session.open("CHECK", path)) return NAN;
  double total = 0;
  Image image{};
  for (int32_t n = 1; n <= kSharedRecords; ++n)
    total += PDXREAD(&session.table, n, &image, 0, 0) ? NAN : image.amount;
  session.close();
  return total;
}

Crew::Worker updater(const std::string &path, int seed, bool pause, Session &session) {
  return Crew::Worker{
      [&session, path, seed] { return session.open("U" + std::to_string(seed), path); },
      [&session, seed, pause](WorkerRun &run) {
        Picker pick(static_cast<uint64_t>(seed));
        Image image{};
        while (!run.stopped()) {
          auto n = static_cast<int32_t>(pick.next(kSharedRecords));
          Clock::time_point began = Clock::now();
          bool locked = false;
          while (!run.stopped()) {
            const char *failure = PDXREAD(&session.table, n, &image, PDX_READ_LOCK, 0);
            if (!failure) {
              locked = true;
              break;
            }
            if (PDXNOERROR() != 9) {  // anything but "record locked" is a failure
              run.fail(failure);
              break;
            }
            if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          auto waited = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count());
          if (waited > run.figures().longestWaitNs) run.figures().longestWaitNs = waited;
          if (!locked) continue;
          image.amount += 1;
          if (const char *failure = PDXWRITE(&session.table, session.table.recordNumber, &image)) {
            run.fail(failure);
            PDXRECUNLOCK(&session.table);
          } else {
            ++run.figures().done;
          }
        }
      },
      [&session] { session.close(); }};
}

struct UpdateRun {
  bool measured = false;
  double updatesPerSecond = 0;
  uint64_t updates = 0, failures = 0;
  double leastAgainstMean = 0;
  double longestWaitMs = 0;
  bool addsUp = false;
  double counted = 0;  // what the counters grew by
  std::string failure;
};

UpdateRun runUpdaters(const std::string &path, int processes, bool busy, bool pause,
                      double seconds) {
  UpdateRun result;
  double before = sharedTotal(path);
  {
    Session session;
    Crew crew;
    for (int i = 0; i < processes; ++i) crew.add(updater(path, i + 1, pause, session));
    if (busy) crew.addBusyLoops();
    result.measured = crew.run(seconds);
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < processes; ++i) {
      const WorkerFigures &f = crew.figures(size_t(i));
      result.updates += f.done;
      result.failures += f.failures;
      if (f.failures && result.failure.empty()) result.failure = f.failure;
      least = std::min<uint64_t>(least, f.done);
      result.longestWaitMs = std::max(result.longestWaitMs, f.longestWaitNs / 1e6);
      result.updatesPerSecond += perSecond(f);
    }
    double mean = static_cast<double>(result.updates) / processes;
    result.leastAgainstMean = mean > 0 ? static_cast<double>(least) / mean : 0;
  }
  double after = sharedTotal(path);
  result.counted = after - before;
  result.addsUp = !std::isnan(result.counted) &&
                  std::llround(result.counted) == static_cast<long long>(result.updates);
  return result;
}

void printUpdateRun(int processes, bool busy, bool pause, const UpdateRun &run) {
  std::printf("%5d  %-14s  %-9s", processes, busy ? "busy loops" : "no busy loops",
              pause ? "2 ms" : "at once");
  if (!run.measured) {
    std::printf("  not measured\n");
    return;
  }
  std::printf("  %9.0f/s  %8llu  %5.2f  %9.1f ms  ", run.updatesPerSecond,
              static_cast<unsigned long long>(run.failures), run.leastAgainstMean,
              run.longestWaitMs);
  if (run.addsUp)
    std::printf("yes\n");
  else
    std::printf("NO: grew by %.0f, %llu updates reported\n", run.counted,
                static_cast<unsigned long long>(run.updates));
  if (!run.failure.empty()) std::printf("       first failure: %s\n", run.failure.c_str());
}

// The 8 processes retrying at once beside busy loops, as the figure asks
// (every part but the comparison with the 2 ms pause).
bool atOnceMet(const UpdateRun &run) {
  return run.measured && run.failures == 0 && run.addsUp && run.leastAgainstMean >= 0.5 &&
         run.longestWaitMs <= 100;
}

// Runs the two scenarios the figure compares (8 processes beside busy
// loops, retrying at once and after a 2 ms pause) `rounds` times, the
// first of the two taking turns, so that neither always runs right after
// the other (on the table it has just grown, on a machine it has just
// loaded). Prints each round with the ratio of its totals and, after
// several, the median ratio and its spread. True when every round's retry
// at once meets the figure and the median ratio is at least 1.
bool comparedRounds(const std::string &path, int rounds, double seconds) {
  std::vector<double> ratios;
  bool met = true;
  for (int round = 0; round < rounds; ++round) {
    UpdateRun atOnce, paused;
    const bool pauseFirst = round % 2 == 1;
    for (bool pause : {pauseFirst, !pauseFirst}) {
      UpdateRun run = runUpdaters(path, 8, true, pause, seconds);
      printUpdateRun(8, true, pause, run);
      (pause ? paused : atOnce) = run;
    }
    met = atOnceMet(atOnce) && paused.measured && met;
    const double ratio =
        paused.updatesPerSecond > 0 ? atOnce.updatesPerSecond / paused.updatesPerSecond : 0;
    ratios.push_back(ratio);
    std::printf("       round %d: at once / 2 ms pause %.2f\n", round + 1, ratio);
  }
  const double middle = median(ratios);
  if (rounds > 1)
    std::printf("       over %d rounds: median %.2f (%.2f to %.2f)\n", rounds, middle,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  return met && middle >= 1;
}

// Runs and prints every update scenario (the two the figure compares last,
// settings.rounds times); false when the 8 processes retrying at once
// beside busy loops miss a figure.
bool lockedUpdates(const std::string &path, const Settings &settings) {
  std::printf("\nLocked read-modify-write on 3 records, %g s each\n", settings.updateSeconds);
  std::printf(
      "procs  beside          retry     updates      failures  least/mean  longest wait  "
      "counters add up\n");
  if (settings.part != Part::Contended)
    for (bool busy : {false, true})
      for (bool pause : {false, true})
        for (int processes : {2, 4, 8}) {
          if (processes == 8 && busy) continue;
          printUpdateRun(processes, busy, pause,
                         runUpdaters(path, processes, busy, pause, settings.updateSeconds));
        }
  const bool met = comparedRounds(path, settings.rounds, settings.updateSeconds);
  std::printf(
      "8 processes at once beside busy loops: no failure, counters add up, least >= half "
      "the mean, no wait over 100 ms%s, at least the 2 ms pause's total%s: %s\n",
      settings.rounds > 1 ? " in every round" : "",
      settings.rounds > 1 ? " (the median ratio)" : "", met ? "met" : "MISSED");
  return met;
}

// ---- Arguments and the report --------------------------------------------

bool takeSeconds(const char *argument, const char *prefix, double &seconds) {
  size_t length = std::strlen(prefix);
  if (std::strncmp(argument, prefix, length) != 0) return false;
  double value = std::strtod(argument + length, nullptr);
  if (value > 0 && value <= 600) seconds = value;
  return true;
}

// The reads of a comma-separated list of number, exact and next; false
// for anything else, or none.
bool parseReads(const char *list, std::vector<Read> &reads) {
  reads.clear();
  const std::string text = list;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::string name = text.substr(from, comma - from);
    if (name == "number")
      reads.push_back(Read::ByNumber);
    else if (name == "exact")
      reads.push_back(Read::IdxExact);
    else if (name == "next")
      reads.push_back(Read::Next);
    else
      return false;
    from = comma + 1;
  }
  return !reads.empty();
}

bool parse(int argc, char **argv, Settings &settings) {
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    if (std::strcmp(argument, "--quick") == 0) {
      settings.readSeconds = 1;
      settings.updateSeconds = 2;
    } else if (std::strncmp(argument, "--sizes=", 8) == 0) {
      settings.sizes.clear();
      for (const char *p = argument + 8; *p;) {
        char *end = nullptr;
        long long size = std::strtoll(p, &end, 10);
        if (end == p || size < 3) return false;
        settings.sizes.push_back(size);
        p = *end == ',' ? end + 1 : end;
      }
    } else if (std::strncmp(argument, "--reads=", 8) == 0) {
      if (!parseReads(argument + 8, settings.reads)) return false;
    } else if (std::strncmp(argument, "--part=", 7) == 0) {
      const std::string part = argument + 7;
      if (part == "reads")
        settings.part = Part::Reads;
      else if (part == "updates")
        settings.part = Part::Updates;
      else if (part == "contended")
        settings.part = Part::Contended;
      else
        return false;
    } else if (std::strncmp(argument, "--rounds=", 9) == 0) {
      char *end = nullptr;
      const long rounds = std::strtol(argument + 9, &end, 10);
      if (end == argument + 9 || *end != 0 || rounds < 1 || rounds > 20) return false;
      settings.rounds = static_cast<int>(rounds);
    } else if (!takeSeconds(argument, "--read-seconds=", settings.readSeconds) &&
               !takeSeconds(argument, "--update-seconds=", settings.updateSeconds)) {
      return false;
    }
  }
  return !settings.sizes.empty();
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--sizes=1000,1000000] [--read-seconds=S] "
                 "[--update-seconds=S] [--part=reads|updates|contended] "
                 "[--reads=number,exact,next] [--rounds=N]\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> tables;
  for (int64_t size : settings.sizes) tables.push_back(scratchTable(size));
  std::printf("Many users at once: %d cores, load average %.1f, %g s per read scenario\n",
              coreCount(), loadAverage(), settings.readSeconds);
  if (settings.part != Part::All && settings.part != Part::Reads)
    return lockedUpdates(tables.front(), settings) ? 0 : 1;
  std::printf(
      "\nReads alone and beside a process updating random records: cost beside the writer / "
      "cost alone\n(cpu: the same in the reader's processor time; then the writer's updates a "
      "second)\n");
  std::printf(
      "  records  read                 alone         100/s writer                     "
      "full-speed writer\n");
  bool readsMet = true;
  for (size_t i = 0; i < tables.size(); ++i)
    readsMet = readsUnderAWriter(tables[i], settings.sizes[i], i + 1 == tables.size(), settings) &&
               readsMet;
  if (settings.reads.size() == 3) {
    std::printf("\nReader processes\n");
    for (size_t i = 0; i < tables.size(); ++i)
      readsMet =
          readerScaling(tables[i], settings.sizes[i], i + 1 == tables.size(), settings) && readsMet;
  }
  std::printf(
      "At %lld records: reads beside a writer within 1.5x of alone, 4 readers at least "
      "3x one (with 4 or more cores): %s\n",
      static_cast<long long>(settings.sizes.back()), readsMet ? "met" : "MISSED");
  if (settings.part == Part::Reads) return readsMet ? 0 : 1;
  bool met = lockedUpdates(tables.front(), settings) && readsMet;
  return met ? 0 : 1;
}
