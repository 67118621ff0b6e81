// A VFS over SQLite's default one that serves page fetches (xFetch) of the
// main database file from a single read-only mapping of the whole file.
// Everything else, writes included, goes to the default VFS unchanged; pages
// written through it are seen through the shared mapping at once.
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/sqlite_vfs.h"

namespace zelu::platform {
namespace {

constexpr char kName[] = "zelu-mapped";

struct MappedFile {
  sqlite3_file base;            // our methods
  unsigned char* map = nullptr;  // mapping of [0, map_len)
  sqlite3_int64 map_len = 0;
  sqlite3_int64 known_size = 0;  // file size as far as this handle knows
  int fetched = 0;               // outstanding xFetch references
  int fd = -1;
  bool main_db = false;
  sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* g_parent = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

MappedFile* self(sqlite3_file* f) { return reinterpret_cast<MappedFile*>(f); }
sqlite3_file* inner(sqlite3_file* f) { return self(f)->inner(); }

void unmap(MappedFile* m) {
  if (m->map) munmap(m->map, static_cast<std::size_t>(m->map_len));
  m->map = nullptr;
  m->map_len = 0;
}

// Maps the file as it is now, with room to grow: pages past the end are
// never handed out (see known_size), so the slack is only address space.
void remap(MappedFile* m) {
  unmap(m);
  sqlite3_int64 size = 0;
  if (inner(&m->base)->pMethods->xFileSize(inner(&m->base), &size) != SQLITE_OK || size <= 0) return;
  m->known_size = size;
  const sqlite3_int64 slack = std::max<sqlite3_int64>(size / 4, 64 << 20);
  const sqlite3_int64 len = (size + slack + (1 << 20) - 1) & ~sqlite3_int64((1 << 20) - 1);
  void* p = mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED, m->fd, 0);
  if (p == MAP_FAILED) return;
  m->map = static_cast<unsigned char*>(p);
  m->map_len = len;
}

int x_close(sqlite3_file* f) {
  unmap(self(f));
  int rc = inner(f)->pMethods ? inner(f)->pMethods->xClose(inner(f)) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int x_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  return inner(f)->pMethods->xRead(inner(f), buf, amt, off);
}
int x_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  int rc = inner(f)->pMethods->xWrite(inner(f), buf, amt, off);
  if (rc == SQLITE_OK) self(f)->known_size = std::max(self(f)->known_size, off + amt);
  return rc;
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = inner(f)->pMethods->xTruncate(inner(f), size);
  if (rc == SQLITE_OK) self(f)->known_size = std::min(self(f)->known_size, size);
  return rc;
}
int x_sync(sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return inner(f)->pMethods->xFileSize(inner(f), size);
}
int x_lock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
int x_unlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  if (op == SQLITE_FCNTL_MMAP_SIZE && self(f)->main_db) {
    // The pager's limit only switches fetching on; the mapping is ours.
    return SQLITE_OK;
  }
  if (op == SQLITE_FCNTL_VFSNAME) {
    int rc = inner(f)->pMethods->xFileControl(inner(f), op, arg);
    if (rc == SQLITE_OK) *static_cast<char**>(arg) = sqlite3_mprintf("%s/%z", kName, *static_cast<char**>(arg));
    return rc;
  }
  return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int x_shm_map(sqlite3_file* f, int pg, int pgsz, int extend, void volatile** pp) {
  return inner(f)->pMethods->xShmMap(inner(f), pg, pgsz, extend, pp);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); }

int x_fetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
  MappedFile* m = self(f);
  *pp = nullptr;
  if (!m->main_db || m->fd < 0) return SQLITE_OK;
  const sqlite3_int64 end = off + amt;
  if ((!m->map || end > m->map_len) && m->fetched == 0) remap(m);
  if (m->map && end <= m->map_len && end <= m->known_size) {
    *pp = m->map + off;
    ++m->fetched;
  }
  return SQLITE_OK;  // without a pointer SQLite reads the page instead
}

int x_unfetch(sqlite3_file* f, sqlite3_int64, void* p) {
  MappedFile* m = self(f);
  if (p) {
    --m->fetched;
  } else if (m->fetched == 0) {
    unmap(m);  // the file may have changed under us
  }
  return SQLITE_OK;
}

// The descriptor of a file opened by SQLite's "unix" VFS: its handle starts
// with the methods, the VFS and the inode pointers, then the descriptor. The
// value is only trusted when it names the very file that was opened;
// otherwise the file is read the ordinary way. (A descriptor of our own would
// not do: closing it would drop SQLite's POSIX locks on the file.)
int descriptor_of(sqlite3_file* unix_file, const char* name) {
  if (std::strcmp(g_parent->zName, "unix") != 0) return -1;
  struct Head {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int h;
  };
  int fd = reinterpret_cast<Head*>(unix_file)->h;
  struct stat by_fd{}, by_name{};
  if (fd < 0 || fstat(fd, &by_fd) != 0 || stat(name, &by_name) != 0) return -1;
  if (by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino) return -1;
  return fd;
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  MappedFile* m = self(f);
  new (m) MappedFile();
  int rc = g_parent->xOpen(g_parent, name, m->inner(), flags, out_flags);
  if (rc != SQLITE_OK || !m->inner()->pMethods) {
    if (m->inner()->pMethods) m->inner()->pMethods->xClose(m->inner());
    f->pMethods = nullptr;
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  m->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (m->main_db && name) m->fd = descriptor_of(m->inner(), name);
  f->pMethods = &g_methods;
  return SQLITE_OK;
}

// Every other VFS operation is the parent's.
int x_delete(sqlite3_vfs*, const char* name, int sync) { return g_parent->xDelete(g_parent, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_parent->xAccess(g_parent, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_parent->xFullPathname(g_parent, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_parent->xDlOpen(g_parent, name); }
void x_dl_error(sqlite3_vfs*, int n, char* msg) { g_parent->xDlError(g_parent, n, msg); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_parent->xDlSym(g_parent, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_parent->xDlClose(g_parent, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_parent->xRandomness(g_parent, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_parent->xSleep(g_parent, us); }
int x_current_time(sqlite3_vfs*, double* t) { return g_parent->xCurrentTime(g_parent, t); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return g_parent->xGetLastError ? g_parent->xGetLastError(g_parent, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* t) {
  return g_parent->xCurrentTimeInt64(g_parent, t);
}

}  // namespace

const char* notebook_vfs_name() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    g_parent = sqlite3_vfs_find(nullptr);
    if (!g_parent || g_parent->iVersion < 2) return;
    g_methods = sqlite3_io_methods{3,
                                   x_close,
                                   x_read,
                                   x_write,
                                   x_truncate,
                                   x_sync,
                                   x_file_size,
                                   x_lock,
                                   x_unlock,
                                   x_check_reserved,
                                   x_file_control,
                                   x_sector_size,
                                   x_device_characteristics,
                                   x_shm_map,
                                   x_shm_lock,
                                   x_shm_barrier,
                                   x_shm_unmap,
                                   x_fetch,
                                   x_unfetch};
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(MappedFile)) + g_parent->szOsFile;
    g_vfs.mxPathname = g_parent->mxPathname;
    g_vfs.zName = kName;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return registered ? kName : nullptr;
}

}  // namespace zelu::platform
