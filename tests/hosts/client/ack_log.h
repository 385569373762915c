// ack_log.h: the log of a writer's acknowledged writes, one line per
// write ("TAG SEQ VERSION"), each made durable (fdatasync) before the next
// write begins, after a first line "tag TAG" that names the writer. The
// verify role reads it back: what it holds is what the writer was told is
// done.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tagged_table.h"

namespace hosts {

class AckLog {
 public:
  // Opens (appending) or creates the log at `path` for writer `tag`.
  // Throws std::runtime_error when it cannot.
  AckLog(const std::string &path, const std::string &tag);
  AckLog(const AckLog &) = delete;
  AckLog &operator=(const AckLog &) = delete;
  ~AckLog();

  // Appends `write` and makes it durable; throws std::runtime_error when
  // the file system refuses.
  void acknowledge(const TaggedWrite &write);

 private:
  void append(const std::string &line);
  std::string path_;
  int fd_ = -1;
};

// What the logs say: per writer tag, the last acknowledged version of each
// seq (the seqs are 1, 2, ... without gaps).
struct Acknowledged {
  std::map<std::string, std::vector<double>> versions;  // tag -> versions[seq - 1]
  long writes = 0;
};

// Reads the logs at `paths` into one Acknowledged. Throws
// std::runtime_error for a log it cannot read or a line not of its form.
Acknowledged readAckLogs(const std::vector<std::string> &paths);

}  // namespace hosts
