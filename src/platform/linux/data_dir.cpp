/*
 * Works out where the application keeps its data and writes there so that other users cannot read
 * it. app_data_dir only computes a path; create_private_dir makes the missing folders of a path,
 * and the two file functions expect the parent folder to exist already. Failures come back as text
 * naming the path and the system error.
 */
#include "platform/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/identity.h"

namespace zelu::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string describe(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + errno_text(err);
}

// The user's home folder: $HOME when set to an absolute path, else the
// password database.
Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  if (rc != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/') {
    return Result<fs::path>::err("no home folder for the current user");
  }
  return fs::path(pw.pw_dir);
}

int fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

Result<fs::path> app_data_dir() {
  // XDG base directories: a relative value is invalid and ignored.
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = home_dir();
    if (!home) return Result<fs::path>::err(home.error());
    base = home.value() / ".local" / "share";
  }
  return base / config::kIdentifier;
}

Status create_private_dir(const fs::path& dir) {
  // Walk down from the first missing ancestor, making each level 0700.
  std::vector<fs::path> missing;
  fs::path p = dir.lexically_normal();
  // A trailing slash leaves an empty last element: "a/b/" becomes "a/b" here, so the same folder
  // is not listed twice.
  if (!p.empty() && !p.has_filename()) p = p.parent_path();
  while (!p.empty()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Status::err(describe("not a folder:", p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return Status::err(describe("cannot reach", p, errno));
    missing.push_back(p);
    // The root is its own parent, so without this check the walk would not end there.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  // The list runs deepest first: with only /h present, /h/a/b gives {/h/a/b, /h/a}, so it is read
  // backwards to make parents first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return Status::err(describe("cannot create", *it, errno));
    }
  }
  return ok_status();
}

Status create_private_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // An existing file counts as success and keeps its contents and mode.
    if (errno == EEXIST) return ok_status();
    return Status::err(describe("cannot create", file, errno));
  }
  ::close(fd);
  return ok_status();
}

Status replace_file_atomically(const fs::path& file, std::string_view contents) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file exclusively with mode 0600.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Status::err(describe("cannot create a temporary file in", dir, errno));
  const fs::path tmp = tmpl;
  // The error number is passed by value, so close and unlink cannot overwrite it before it is
  // reported.
  auto fail = [&](const char* what, const fs::path& path, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status::err(describe(what, path, err));
  };
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", tmp, errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename, else a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) return fail("cannot flush", tmp, errno);
  // The descriptor is not closed a second time after a failed close, so this path does not use
  // fail.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::err(describe("cannot write", tmp, err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::err(describe("cannot replace", file, err));
  }
  // Make the rename itself durable; the new contents are in place either way.
  fsync_dir(dir);
  return ok_status();
}

}  // namespace zelu::platform
