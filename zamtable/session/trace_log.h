// trace_log.h: the trace file "servolan.trc" and writeTrace, the one way
// every operation writes a trace line.
//
// Lines are composed in the session's traceLine (cut to 127 characters,
// keeping the final line feed), written at the end of the file with each
// line feed as CR LF, and a failed write is ignored.
#pragma once

namespace zt {

// True when trace points write: tracing is on and the file is open.
bool traceActive();

// Formats one trace line with printf conversions and appends it to the
// trace file; does nothing and builds no line while !traceActive().
void writeTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Opens "servolan.trc" in the current directory for appending (created
// when missing, a final Ctrl-Z byte cut off) into traceHandle; -1 when it
// cannot be opened.
void openTraceFile();

// Closes the trace file, if open, and sets traceHandle to -1.
void closeTraceFile();

}  // namespace zt
