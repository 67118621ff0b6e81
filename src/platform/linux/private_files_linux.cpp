#include "platform/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Result<std::string> read_whole_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::err(system_error(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      close(fd);
      return Result<std::string>::err(system_error(code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace zelu::platform
