// trace_log.cc: the trace file and its line writer.
#include "trace_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "session_state.h"

namespace zt {
namespace {

constexpr const char *kTraceFileName = "servolan.trc";
constexpr char kCtrlZ = 0x1A;

// Composes the line into traceLine. A line too long for the buffer is cut,
// and keeps its final line feed so the file stays a file of lines.
void composeLine(const char *format, va_list arguments) {
  char *line = session().traceLine;
  const size_t size = sizeof session().traceLine;
  const int needed = std::vsnprintf(line, size, format, arguments);
  if (needed < 0) {
    line[0] = '\0';
    return;
  }
  const size_t formatLength = std::strlen(format);
  const bool endsInLineFeed = formatLength > 0 && format[formatLength - 1] == '\n';
  if (static_cast<size_t>(needed) >= size && endsInLineFeed) {
    line[size - 2] = '\n';
    line[size - 1] = '\0';
  }
}

// Writes the composed line with every line feed as CR LF, in one write so
// that lines of other processes appending to the same file stay whole.
void writeLine() {
  std::string bytes;
  for (const char *c = session().traceLine; *c; ++c) {
    if (*c == '\n') bytes += '\r';
    bytes += *c;
  }
  ssize_t ignored = ::write(session().traceHandle, bytes.data(), bytes.size());
  (void)ignored;  // a failed write is neither reported nor retried
}

void cutFinalCtrlZ(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) return;
  char last = 0;
  if (::pread(fd, &last, 1, status.st_size - 1) == 1 && last == kCtrlZ) {
    int ignored = ::ftruncate(fd, status.st_size - 1);
    (void)ignored;
  }
}

}  // namespace

bool traceActive() {
  return session().tracing && session().traceHandle != -1;
}

void writeTrace(const char *format, ...) {
  if (!traceActive()) return;
  va_list arguments;
  va_start(arguments, format);
  composeLine(format, arguments);
  va_end(arguments);
  writeLine();
}

void openTraceFile() {
  closeTraceFile();
  const int fd = ::open(kTraceFileName, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) cutFinalCtrlZ(fd);
  session().traceHandle = fd >= 0 ? fd : -1;
}

void closeTraceFile() {
  if (session().traceHandle != -1) ::close(session().traceHandle);
  session().traceHandle = -1;
}

}  // namespace zt
