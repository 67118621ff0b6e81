// Start at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"

namespace zelu::platform {
namespace {

// Quotes one argument for an Exec key: the desktop-entry quoting inside
// double quotes, then the escaping every string value gets.
std::string exec_argument(const std::string& arg) {
  // A reader undoes the string escaping first and the Exec quoting second, so both layers are
  // written. The argument a$b becomes "a\$b" here, and the second loop doubles the backslash,
  // giving "a\\$b" in the file.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    // A percent sign starts a field code in an Exec key, so 50% is stored as 50%%. A raw line
    // break would end the key's line, so it is written as a backslash and an n.
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string program_path() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length. An empty result
  // means failure, which enable() reports as an error.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

// The file at path() is the whole state and nothing is cached, so each call sees changes made to
// it from outside.
class XdgAutostart final : public Autostart {
public:
  XdgAutostart(std::string identifier, std::string name, std::vector<std::string> args)
      : identifier_(std::move(identifier)), name_(std::move(name)), args_(std::move(args)) {}

  // Writes the entry from scratch, so enabling again after the program moved or its arguments
  // changed replaces the old command line.
  Status enable() override {
    const std::string program = program_path();
    if (program.empty()) return Status::err("cannot find the program's path");
    const std::string dir = folder();
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return Status::err("cannot create " + dir + ": " + std::strerror(errno));
    }
    std::string exec = exec_argument(program);
    for (const auto& a : args_) exec += " " + exec_argument(a);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
                       "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    GError* error = nullptr;
    // Consistent mode goes through a temporary file and a rename, so a failed write does not leave
    // half an entry behind.
    if (!g_file_set_contents_full(path().c_str(), text.data(), gssize(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      std::string msg = error ? error->message : "write failed";
      if (error) g_error_free(error);
      return Status::err(msg);
    }
    return ok_status();
  }

  Status disable() override {
    // A missing entry is already the wanted state, so ENOENT counts as success.
    if (g_unlink(path().c_str()) != 0 && errno != ENOENT) {
      return Status::err(std::string("cannot remove the login entry: ") + std::strerror(errno));
    }
    return ok_status();
  }

  // A missing or unreadable entry yields false rather than an error.
  Result<bool> is_enabled() override {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool on = false;
    if (g_key_file_load_from_file(file, path().c_str(), G_KEY_FILE_NONE, &error)) {
      const char* group = "Desktop Entry";
      auto flag = [&](const char* key, bool fallback) {
        GError* e = nullptr;
        gboolean v = g_key_file_get_boolean(file, group, key, &e);
        if (e) {
          g_error_free(e);
          return fallback;
        }
        return bool(v);
      };
      // An entry that exists counts as on unless Hidden is true or the GNOME key is false; a
      // missing or malformed key takes its fallback.
      on = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
    } else if (error) {
      g_error_free(error);
    }
    g_key_file_free(file);
    return on;
  }

private:
  std::string folder() const {
    return std::string(g_get_user_config_dir()) + "/autostart";
  }
  std::string path() const { return folder() + "/" + identifier_ + ".desktop"; }

  std::string identifier_;
  std::string name_;
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string product_name,
                                          std::vector<std::string> arguments) {
  return std::make_unique<XdgAutostart>(std::move(identifier), std::move(product_name),
                                        std::move(arguments));
}

}  // namespace zelu::platform
