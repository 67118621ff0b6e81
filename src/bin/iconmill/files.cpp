/*
 * Reads files into memory and replaces files on disk through raw POSIX calls. Failures come back
 * as false plus the strerror text, taken from errno before a later call can overwrite it. A
 * replacement runs through temporary file, mode, data, fsync, close and rename in that order, and
 * the first failing step makes the later ones except close be skipped.
 */
#include "bin/iconmill/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iconmill {
namespace {

std::string reason(int err) { return std::strerror(err); }

bool write_all(int fd, const std::uint8_t* data, std::size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // taken.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = reason(errno);
    return false;
  }
  struct stat st {};
  // The size is only a reservation hint; the loop below reads until read returns 0, so a file that
  // grows or shrinks meanwhile is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = reason(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file shares the target's directory because rename cannot cross file systems:
  // "icons/header.bmp" gives "icons/.header.bmp.XXXXXX".
  std::string temp = dir + "." + name + ".XXXXXX";

  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = reason(errno);
    return false;
  }
  // mkostemp creates the file 0600; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int err = 0;
  bool ok = true;
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    err = errno;
    ok = false;
  }
  if (ok) ok = write_all(fd, bytes.data(), bytes.size(), err);
  // Flushing before the rename keeps a crash from leaving the final name on a file whose data
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  // close comes first in the condition so that it runs even after a failure, while its own error
  // counts only if nothing failed earlier.
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = reason(err);
  }
  return ok;
}

}  // namespace iconmill
