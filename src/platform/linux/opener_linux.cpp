/*
 * Hands addresses and files to the desktop's default handler and starts programs that outlive the
 * caller. Addresses and paths both end in launch_default, a path after being turned into a URI.
 * Launching a program goes through find_program, two forks and a pipe that reports whether exec
 * worked, so the caller gets the real error and not just a successful fork.
 */
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/opener.h"

extern char** environ;

namespace zelu::platform {
namespace {

// C calls stop at the first NUL, so a string holding one would be silently cut short; callers
// refuse it instead.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

Status launch_default(const std::string& uri) {
  if (holds_nul(uri)) return Status::err("the address holds a NUL character");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok_status();
  std::string message = error && error->message ? error->message : "no handler for this address";
  if (error) g_error_free(error);
  return Status::err(message);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The search is done before forking, so that the child only has to call
// async-signal-safe functions.
Result<std::string> find_program(const std::string& program) {
  if (program.empty()) return Result<std::string>::err(std::strerror(ENOENT));
  // A name with a slash is taken as a path and PATH is not searched, as in a shell.
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return Result<std::string>::err(std::strerror(access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT));
  }
  const char* env = std::getenv("PATH");
  std::string search = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is inclusive so that a trailing colon yields a last empty element, meaning the
  // current folder: "/bin:" tries /bin/x, then ./x.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return Result<std::string>::err(std::strerror(ENOENT));
}

// Runs only in forked children. _exit skips the exit handlers and stdio buffers copied from the
// parent, which must not run twice.
void write_errno_and_exit(int fd, int code) {
  ssize_t ignored = write(fd, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

class DesktopOpener final : public Opener {
public:
  Status open_uri(const std::string& uri) override { return launch_default(uri); }

  Status open_path(const std::string& path) override {
    if (holds_nul(path)) return Status::err("the path holds a NUL character");
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    return launch_default(text);
  }

  // Double fork: the intermediate child is reaped here at once and the
  // program itself is adopted by init, so nothing is left to wait for. An
  // exec failure travels back through a close-on-exec pipe.
  Status spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
    if (holds_nul(program)) return Status::err("the program name holds a NUL character");
    for (const std::string& a : args)
      if (holds_nul(a)) return Status::err("an argument holds a NUL character");
    Result<std::string> found = find_program(program);
    if (!found) return Status::err(found.error());
    const std::string& file = found.value();

    // Built before the fork because allocating memory is not async-signal-safe. The pointers
    // borrow from program and args, which stay alive through the call. argv[0] is the name as
    // given, while execve gets the path that was found.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::err(std::strerror(errno));

    pid_t middle = fork();
    if (middle < 0) {
      int code = errno;
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      return Status::err(std::strerror(code));
    }
    if (middle == 0) {
      close(pipe_fds[0]);
      // A new session detaches the program from the caller's controlling terminal and its signals.
      setsid();
      pid_t child = fork();
      if (child < 0) write_errno_and_exit(pipe_fds[1], errno);
      if (child == 0) {
        // Nothing but the standard streams reaches the program.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
          dup2(devnull, STDIN_FILENO);
          // If standard input was closed, open may return 0 itself; closing it then would undo the
          // redirection.
          if (devnull > STDERR_FILENO) close(devnull);
        }
        execve(file.c_str(), argv.data(), environ);
        write_errno_and_exit(pipe_fds[1], errno);
      }
      _exit(0);
    }

    // The parent's own write end must go, or the read below would never see end of file.
    close(pipe_fds[1]);
    int status = 0;
    // The exit status is not looked at, since the pipe carries the outcome; this only reaps the
    // intermediate child.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    do {
      n = read(pipe_fds[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    close(pipe_fds[0]);
    // A whole int is the errno of a failed second fork or exec, such as ENOEXEC for a file in no
    // known format. A successful exec closes the last write end, so the read returns 0.
    if (n == static_cast<ssize_t>(sizeof code)) return Status::err(std::strerror(code));
    return ok_status();
  }
};

}  // namespace

std::unique_ptr<Opener> make_desktop_opener() { return std::make_unique<DesktopOpener>(); }

}  // namespace zelu::platform
