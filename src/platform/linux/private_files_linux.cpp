#include "platform/private_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelu::platform {
namespace {

std::string system_error(int code) { return std::strerror(code); }

// mkdir -p with mode 0700 for every folder it creates.
int make_folders(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::string::size_type pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) return 0;
  }
}

// The folder must be a directory of ours (lstat: a link is refused) that no
// one else can enter or change.
Status check_private_folder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Status::err(system_error(errno));
  if (!S_ISDIR(st.st_mode)) return Status::err(path + " is not a directory");
  if (st.st_uid != geteuid()) return Status::err(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return Status::err(path + " is open to other users");
  return ok_status();
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Why a file of this kind is not read.
std::string not_regular_text(mode_t mode) {
  if (S_ISDIR(mode)) return system_error(EISDIR);
  return "not a regular file";
}

// Opens `path` refusing a link in any of its elements (the kernel checks
// them all during the one lookup); on a kernel without that lookup, refuses
// a link in the last element only.
int open_without_links(const std::string& path, int flags) {
  open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::open(path.c_str(), flags | O_NOFOLLOW);
}

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = (tmp && *tmp == '/') ? tmp : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

Result<std::string> private_temp_folder(std::string_view leaf) {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    folder = std::string(runtime);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/";
    folder += leaf;
  } else {
    folder = temp_root() + "/" + std::string(leaf) + "-" + std::to_string(geteuid());
  }
  if (int code = make_folders(folder); code != 0) return Result<std::string>::err(system_error(code));
  if (Status st = check_private_folder(folder); !st) return Result<std::string>::err(st.error());
  return folder;
}

Status write_new_file(const std::string& path, std::string_view bytes) {
  if (holds_nul(path)) return Status::err(kPathHoldsNul);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::err(system_error(errno));
  std::size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) {
    unlink(path.c_str());
    return Status::err(system_error(failure));
  }
  return ok_status();
}

bool path_exists(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Result<std::string> resolved_path(const std::string& path) {
  if (holds_nul(path)) return Result<std::string>::err(kPathHoldsNul);
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return Result<std::string>::err(system_error(errno));
  std::string out = resolved;
  std::free(resolved);
  return out;
}

Result<RegularFile> RegularFile::open(const std::string& path) {
  using Out = Result<RegularFile>;
  if (holds_nul(path)) return Out::err(kPathHoldsNul);
  // Looked at before opening: opening a device or a FIFO can already do
  // something (or, without O_NONBLOCK, wait for a writer for ever).
  struct stat before {};
  if (lstat(path.c_str(), &before) != 0) return Out::err(system_error(errno));
  if (!S_ISREG(before.st_mode)) return Out::err(not_regular_text(before.st_mode));
  int fd = open_without_links(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Out::err(system_error(errno));
  // What was opened is what counts: the path may have changed in between.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int code = errno;
    close(fd);
    return Out::err(system_error(code));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Out::err(not_regular_text(st.st_mode));
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (handle_ >= 0) close(handle_);
}

Result<std::string> RegularFile::read_at_most(std::size_t max_bytes) {
  std::string out;
  // One byte more than the size seen at opening, so that the end is found
  // without growing the buffer.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_ + 1, max_bytes)));
  std::size_t done = 0;
  while (done < max_bytes) {
    if (done == out.size()) out.resize(std::min(max_bytes, std::max<std::size_t>(out.size() * 2, 65536)));
    ssize_t n = pread(handle_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::err(system_error(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace zelu::platform
