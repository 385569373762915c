// file_list.cc: the files of a table.
#include "file_list.h"

#include <sys/stat.h>

namespace zamtab {

// Tries the table's name with each fixed suffix and keeps the regular files, so the result follows
// the suffix order; a path that stat fails on, or a directory, is left out without an error.
std::vector<TableFile> tableFiles(const std::string &table) {
  static const char *const kSuffixes[] = {".db",         ".db-wal", ".db-shm",
                                          ".db-journal", ".px",     ".lck"};
  std::vector<TableFile> files;
  for (const char *suffix : kSuffixes) {
    const std::string path = table + suffix;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      files.push_back({path, static_cast<uint64_t>(info.st_size)});
  }
  return files;
}

std::string stampPath(const std::string &table) {
  return table + ".px";
}

}  // namespace zamtab
