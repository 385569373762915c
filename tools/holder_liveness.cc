// holder_liveness.cc: asking the kernel whether a session's lock byte is
// held.
#include "holder_liveness.h"

#include <fcntl.h>
#include <unistd.h>

namespace zamtab {

HolderLiveness::HolderLiveness(const std::string &table) {
  fd_ = open((table + ".lck").c_str(), O_RDONLY | O_CLOEXEC);
}

HolderLiveness::~HolderLiveness() {
  if (fd_ >= 0) close(fd_);
}

bool HolderLiveness::alive(int64_t token) const {
  if (fd_ < 0 || token < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(token);
  probe.l_len = 1;
  if (fcntl(fd_, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

}  // namespace zamtab
