// The command bridge: messages as a page sends them (a command name and its
// arguments as JSON text) go through argument reading and the dispatcher
// into the real commands, on a state that keeps them inside the harness: a
// notes database in memory, a settings file in a private folder, stand-ins
// for the keyring, the desktop opener and the screens, and AI services that
// refuse every connection. Every call must be answered exactly once, every
// answer and event must be JSON the page can read, and afterwards a plain
// call is still served.
//
// An input is one call a line: the name, a tab, the arguments. Each input
// starts from empty tables and no settings file, so a finding replays.
//
// read_image_as_base64 is not called: it reads whatever path the page names,
// and a harness must not read the machine's files or wait on its FIFOs.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "db/notebook_db.h"
#include "db/settings_store.h"
#include "fuzz_support.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "lib/task_pool.h"
#include "net/http_client.h"
#include "platform/key_protection.h"
#include "platform/opener.h"
#include "platform/screen_capture.h"

namespace {

using namespace zelu;
namespace fs = std::filesystem;

class CheckedEvents final : public EventSink {
public:
  void emit(std::string_view event, std::string payload) override {
    fuzz::check(!event.empty(), "an event without a name");
    fuzz::check(fuzz::is_json(payload), "an event payload is not JSON");
  }
};

class PrefixKeys final : public platform::KeyProtection {
public:
  Result<std::string> protect(std::string_view key) override { return "sealed:" + std::string(key); }
  std::optional<std::string> unprotect(std::string_view stored) override {
    if (stored.starts_with("sealed:")) return std::string(stored.substr(7));
    return std::string(stored);
  }
};

class AcceptingOpener final : public platform::Opener {
public:
  Status open_uri(const std::string&) override { return ok_status(); }
  Status open_path(const std::string&) override { return ok_status(); }
  Status spawn_detached(const std::string&, const std::vector<std::string>&) override { return ok_status(); }
};

// Two small screens side by side, every pixel grey.
class SmallScreens final : public ScreenCapture {
public:
  Result<std::vector<ScreenRect>> screens() override {
    return std::vector<ScreenRect>{{0, 0, 40, 30}, {40, 0, 24, 16}};
  }
  Result<ScreenImage> capture(const ScreenRect& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height) override {
    const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + width, screen.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + height, screen.height);
    if (right <= left || bottom <= top) return Result<ScreenImage>::err("Area size is invalid");
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(right - left) * std::size_t(bottom - top) * 4, 0x80);
    ScreenImage image;
    image.width = std::uint32_t(right - left);
    image.height = std::uint32_t(bottom - top);
    image.stride = std::size_t(image.width) * 4;
    image.layout = PixelLayout::Bgrx;
    image.data = pixels->data();
    image.owner = pixels;
    return image;
  }
};

// What lives for the whole run: a private folder, the workers, the stand-ins.
struct Harness {
  fs::path dir;
  PrefixKeys keys;
  AcceptingOpener opener;
  SmallScreens screens;
  CheckedEvents events;
  std::unique_ptr<NotebookDb> db;
  std::unique_ptr<SharedHttpClient> http;
  TaskPool tasks{1};
  TaskPool ordered{1};
  int refusing_socket = -1;

  Harness() {
    // Settings saves flush to disk: on a memory file system that costs nothing.
    std::error_code no_shm;
    const fs::path root = fs::is_directory("/dev/shm", no_shm) && access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (root / "zelu-fuzz-bridge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fuzz::fail("cannot make a private folder");
    dir = pattern;
    // The desktop's temporary images go to the private folder.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    // A bound socket that never listens: every connection to it is refused
    // at once, so the AI commands fail fast and nothing leaves the machine.
    refusing_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (refusing_socket < 0 || bind(refusing_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(refusing_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      fuzz::fail("cannot bind a local socket");
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"})
      setenv(var, base.c_str(), 1);
    auto opened = NotebookDb::open(":memory:");
    if (!opened) fuzz::fail("cannot open an in-memory notes database: " + opened.error());
    db = std::move(opened).value();
    http = std::make_unique<SharedHttpClient>(
        HttpLimits{std::chrono::seconds(5), std::chrono::seconds(2)});
  }

  // Empties every table (opening a database for each input would cost more
  // than the calls).
  void clear_database() {
    auto guard = db->lock();
    sqlite3* c = guard.connection();
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(c, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const std::string& table : tables) {
      const std::string sql = "DELETE FROM \"" + table + "\"";
      if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fuzz::fail("cannot empty table " + table + ": " + sqlite3_errmsg(c));
    }
  }

  ~Harness() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Back to an empty settings folder and no temporary images.
  void clear_files() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

// Waits for the one answer of one call.
class OneAnswer {
public:
  Responder responder() {
    return Responder([this](Answer a) {
      fuzz::check(a.ok || !a.error_text.empty(), "a rejection without a text");
      fuzz::check(fuzz::is_json(a.json), "an answer is not JSON");
      std::lock_guard lock(mutex_);
      ok_ = a.ok;
      ++answers_;
      done_.notify_all();
    });
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return answers_ > 0; });
    fuzz::check(answers_ == 1, "a call was answered twice");
  }

  bool resolved() {
    std::lock_guard lock(mutex_);
    return ok_;
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  int answers_ = 0;
  bool ok_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  h.clear_files();

  h.clear_database();
  const fs::path dir = h.dir;
  SettingsStore settings([dir]() -> Result<fs::path> { return dir; }, h.keys);

  AppState state;
  state.db = h.db.get();
  state.settings = &settings;
  state.http = h.http.get();
  state.events = &h.events;
  state.opener = &h.opener;
  state.screens = &h.screens;
  state.tasks = &h.tasks;
  state.ordered = &h.ordered;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int calls = 0; !rest.empty() && calls < 16; ++calls) {
    auto [line, next] = fuzz::split_once(rest, '\n');
    rest = next;
    auto [name, args] = fuzz::split_once(line, '\t');
    if (name == "read_image_as_base64") continue;
    OneAnswer answer;
    handle_invoke(state, make_invoke_message(std::string(name), args, answer.responder()));
    answer.wait();
  }

  // Whatever came before, a plain call is still served.
  OneAnswer after;
  handle_invoke(state, make_invoke_message("get_notes", "", after.responder()));
  after.wait();
  fuzz::check(after.resolved(), "get_notes fails after the calls");
  return 0;
}
