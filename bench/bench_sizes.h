// bench_sizes.h: the table sizes a single-process benchmark program runs
// at, taken from its --sizes=1000,1000000 argument.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// "--sizes=1000,1000000" taken out of the arguments (argc and argv lose
// it), read up to its first number below 2 or its first character that is
// not a number; 1,000 and 1,000,000 when it is missing or gives none.
inline std::vector<int64_t> takeSizes(int &argc, char **argv) {
  std::vector<int64_t> sizes = {1000, 1000000};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) != 0) continue;
    sizes.clear();
    for (const char *p = argv[i] + 8; *p;) {
      char *end = nullptr;
      long long size = std::strtoll(p, &end, 10);
      if (end == p || size < 2) break;
      sizes.push_back(size);
      p = *end == ',' ? end + 1 : end;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  if (sizes.empty()) sizes = {1000, 1000000};
  return sizes;
}

}  // namespace bench
