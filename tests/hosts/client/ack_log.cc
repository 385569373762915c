// ack_log.cc: the writer's durable log of acknowledged writes.
#include "ack_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hosts {

namespace {

// The reason comes from errno, so call this straight after the failed call, before another library
// call can overwrite it.
std::runtime_error logFailure(const std::string &doing, const std::string &path) {
  return std::runtime_error(doing + " " + path + ": " + std::strerror(errno));
}

std::runtime_error badLine(const std::string &path, long number) {
  return std::runtime_error(path + " line " + std::to_string(number) + " is not a log line");
}

// Records `write` in `acked`; a seq may only be the next one or one seen.
bool note(Acknowledged &acked, const TaggedWrite &write) {
  std::vector<double> &versions = acked.versions[write.tag];
  // With two versions held, seq 1 to 3 pass, while 0 and 4 are refused; this check also keeps the
  // index below in range.
  if (write.seq < 1 || write.seq > static_cast<double>(versions.size()) + 1) return false;
  if (write.seq == static_cast<double>(versions.size()) + 1) versions.push_back(0);
  // A seq seen before gets its version replaced, so the last line read wins, yet writes still
  // counts both lines.
  versions[static_cast<size_t>(write.seq) - 1] = write.version;
  ++acked.writes;
  return true;
}

}  // namespace

AckLog::AckLog(const std::string &path, const std::string &tag) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw logFailure("cannot open", path);
  // Reopening an existing log adds another tag line after the old entries, which readAckLogs
  // accepts at any position.
  append("tag " + tag + "\n");
}

AckLog::~AckLog() {
  if (fd_ >= 0) ::close(fd_);
}

void AckLog::acknowledge(const TaggedWrite &write) {
  std::ostringstream line;
  line << write.tag << ' ' << static_cast<long long>(write.seq) << ' '
       << static_cast<long long>(write.version) << '\n';
  append(line.str());
}

void AckLog::append(const std::string &line) {
  size_t done = 0;
  // A write may take only part of the line, so the loop goes on from the bytes already stored.
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd_, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) throw logFailure("cannot write", path_);
    done += static_cast<size_t>(wrote);
  }
  while (::fdatasync(fd_) != 0)
    if (errno != EINTR) throw logFailure("cannot sync", path_);
}

Acknowledged readAckLogs(const std::vector<std::string> &paths) {
  Acknowledged acked;
  for (const std::string &path : paths) {
    std::ifstream in(path);
    if (!in) throw logFailure("cannot read", path);
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
      std::istringstream words(line);
      TaggedWrite write;
      std::string first;
      words >> first;
      // The bare lookup creates an empty entry, so a writer that acknowledged nothing still
      // appears in the result. A blank line, or "tag" with no name, falls through and is thrown as
      // a bad line.
      if (first == "tag" && (words >> write.tag)) {
        acked.versions[write.tag];
        continue;
      }
      write.tag = first;
      if (!(words >> write.seq >> write.version) || !note(acked, write))
        throw badLine(path, number);
    }
  }
  return acked;
}

}  // namespace hosts
