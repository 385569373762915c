// file_list.h: the files on disk that make up a table NAME: its data
// file NAME.db (with SQLite's NAME.db-wal and NAME.db-shm, or
// NAME.db-journal, while they exist), the primary index stamp NAME.px and
// the lock file NAME.lck.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zamtab {

struct TableFile {
  std::string path;
  uint64_t size = 0;
};

// The table's files that exist now, in the order above, with their sizes.
std::vector<TableFile> tableFiles(const std::string &table);

// The path of the table's primary index stamp.
std::string stampPath(const std::string &table);

}  // namespace zamtab
