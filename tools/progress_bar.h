// progress_bar.h: the progress bar of a long import, drawn on one line of
// standard error ("\r[#####.....]  45%  1234 rows") and wiped at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace zamtab {

// The bar's line for `done` of `total` bytes and `rows` rows: 30 cells.
std::string progressLine(uint64_t done, uint64_t total, long rows);

class ProgressBar {
 public:
  enum class Mode { Automatic, Always, Never };

  // automatic: drawn only when `terminal` is true and the work has taken
  // longer than a second; always: drawn from the start; never: not at all.
  ProgressBar(std::ostream &out, Mode mode, bool terminal, uint64_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // Tells how far the work is; redraws when the line changed, at most ten
  // times a second.
  void update(uint64_t done, long rows);
  // Wipes the bar (also done when the object goes).
  void finish();

 private:
  std::ostream &out_;
  bool enabled_;
  bool waitForLongWork_;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
  std::string shown_;
};

}  // namespace zamtab
