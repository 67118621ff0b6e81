#pragma once

namespace zelu::platform {

// The name of the SQLite VFS the notes database is opened with: the default
// VFS, with reads of the main database file served from one memory mapping of
// the whole file (SQLite's own mapping is capped at 2 GB). Registered on the
// first call; nullptr means SQLite's default VFS.
const char* notebook_vfs_name();

}  // namespace zelu::platform
