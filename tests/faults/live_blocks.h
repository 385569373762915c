// live_blocks.h: the number of ZAMALLOC blocks alive, for the fault loops'
// leak check.
//
// ZAMSHARE keeps every block in a registry of its own, so a block the
// library loses stays reachable and the sanitizer's leak check cannot see
// it. The faults test program therefore puts a counting ZAMALLOC and
// ZAMFREE in front of ZAMSHARE's (live_blocks_test.cc): they hand every
// call on and count the blocks given and released.
#pragma once

namespace zt::testing {

// Blocks ZAMALLOC gave and ZAMFREE has not released since the program
// started.
long liveBlockCount();

}  // namespace zt::testing
