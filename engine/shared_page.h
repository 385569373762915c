// shared_page.h: one page of a table's liveness file NAME.lck, mapped
// shared by every session that has the file open, and where each page
// lies.
//
// The pages lie well past the start of the file, which stays free for the
// file's own header and the sessions' lock bytes (locks need no file
// bytes). A page is mapped only once the file holds it: the file grows by
// a write of the page's last byte, never by a truncate, so a process that
// has made the file longer meanwhile, for a page after this one, never
// sees it cut short.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace te {

inline constexpr size_t kSharedPageSize = 4096;
inline constexpr off_t kLockSignalPage = 65536;                       // lock_signal.h
inline constexpr off_t kChangeCounterPage = 65536 + kSharedPageSize;  // change_counter.h
// The lock table (lock_table.h): its header page and kLockSlotPages after it.
inline constexpr off_t kLockTablePage = 65536 + 2 * kSharedPageSize;
inline constexpr size_t kLockSlotPages = 64;
// The ring of what each commit changed (change_ring.h), after the lock table.
inline constexpr off_t kChangeRingPage =
    kLockTablePage + static_cast<off_t>((1 + kLockSlotPages) * kSharedPageSize);

class SharedPage {
 public:
  SharedPage() = default;
  ~SharedPage();
  SharedPage(SharedPage &&other) noexcept;
  SharedPage &operator=(SharedPage &&other) noexcept;
  SharedPage(const SharedPage &) = delete;
  SharedPage &operator=(const SharedPage &) = delete;

  // Maps the page at `offset` of the open file `fd` (or `pages` pages from
  // there), growing the file to hold them, with disk space given to every
  // page so that a full disk never faults a write through the mapping.
  // Unmapped (data() null) when `fd` is below 0 or the growth or the
  // mapping fails (errno tells why).
  static SharedPage map(int fd, off_t offset, size_t pages = 1);

  // The page's first byte, null when unmapped. Valid while this object
  // lives.
  void *data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void *data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace te
