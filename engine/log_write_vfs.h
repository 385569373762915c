// log_write_vfs.h: the file layer the engine's table connections open
// their files through: the system's own (SQLite's default VFS), except
// that a commit's frames reach the write-ahead log in one system call.
//
// SQLite writes each frame of the log as two writes, its header and its
// page, so a commit that changes eight pages costs sixteen system calls.
// Here the writes of a write-ahead log that follow each other in the file
// are gathered in memory and written at once when the commit's last frame
// is complete, before SQLite makes the commit visible to any reader (it
// does so in shared memory only after its frames are written), and before
// anything else is done with the log (a read, a sync, a truncation, a
// lock, closing it) or a write that does not follow them. A failed write
// fails the write call that completes the commit, so the commit fails as
// it would have. Nothing else changes: the same files, locks and syncs, so
// other processes using SQLite's own file layer share the tables as ever.
#pragma once

namespace te {

// The name of the file layer, registered with SQLite on first use (from
// any thread); nullptr when it could not be registered (the default file
// layer serves then).
const char *logWriteVfsName() noexcept;

}  // namespace te
