// progress_bar.cc: the import's progress bar.
#include "progress_bar.h"

#include <cstdio>

namespace zamtab {
namespace {

// Draws a status line over itself with carriage returns and wipes it with blanks. shown_ holds the
// line now on the screen: update() compares the new line with it, and finish() takes the width to
// wipe from it. An empty shown_ means that nothing is drawn.
constexpr int kCells = 30;
constexpr auto kLongWork = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string progressLine(uint64_t done, uint64_t total, long rows) {
  // A total of 0 counts as finished, which avoids dividing by it. 450 of 1000 bytes give 45
  // percent and 45 * 30 / 100 = 13 filled cells.
  const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(done * 100 / total, 100);
  const int filled = static_cast<int>(percent * kCells / 100);
  char line[96];
  std::snprintf(line, sizeof line, "[%s%s] %3d%%  %ld rows",
                std::string(static_cast<size_t>(filled), '#').c_str(),
                std::string(static_cast<size_t>(kCells - filled), '.').c_str(),
                static_cast<int>(percent), rows);
  return line;
}

ProgressBar::ProgressBar(std::ostream &out, Mode mode, bool terminal, uint64_t total)
    : out_(out),
      enabled_(mode == Mode::Always || (mode == Mode::Automatic && terminal)),
      waitForLongWork_(mode == Mode::Automatic),
      total_(total),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  finish();
}

void ProgressBar::update(uint64_t done, long rows) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (waitForLongWork_ && now - start_ < kLongWork) return;
  // drawn_ has no meaning until a line is shown, so the first line skips this wait.
  if (!shown_.empty() && now - drawn_ < kRedrawInterval) return;
  std::string line = progressLine(done, total_, rows);
  if (line == shown_) return;
  out_ << '\r' << line << std::flush;
  shown_ = std::move(line);
  drawn_ = now;
}

void ProgressBar::finish() {
  if (shown_.empty()) return;
  out_ << '\r' << std::string(shown_.size(), ' ') << '\r' << std::flush;
  // Makes a second call, such as the destructor's, do nothing.
  shown_.clear();
}

}  // namespace zamtab
