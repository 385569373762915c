// holder_liveness.h: whether the session that holds a lock is still alive.
// Each engine session holds an open-file-description lock on one byte of
// the table's lock file NAME.lck, at the offset of its session token; the
// kernel drops that lock when the process ends, however it ends. The probe
// only asks (F_OFD_GETLK) and never takes a lock itself.
#pragma once

#include <cstdint>
#include <string>

namespace zamtab {

class HolderLiveness {
 public:
  // Opens `table` + ".lck" for reading; without that file nobody is alive.
  explicit HolderLiveness(const std::string &table);
  ~HolderLiveness();
  HolderLiveness(const HolderLiveness &) = delete;
  HolderLiveness &operator=(const HolderLiveness &) = delete;

  // True when a live process holds the byte of session `token`.
  bool alive(int64_t token) const;

 private:
  int fd_ = -1;
};

}  // namespace zamtab
