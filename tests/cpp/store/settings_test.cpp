// The settings store and its commands, with provider keys sealed through the
// real keyring (the suite runs inside tests/support/with-keyring).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/identity.h"
#include "db/json_text.h"
#include "db/settings.h"
#include "store_fixture.h"

namespace zelu {
namespace {

using testing::TempDir;
using Json = nlohmann::ordered_json;

class SettingsTest : public ::testing::Test {
protected:
  std::filesystem::path folder() const { return tmp.path() / "data" / "com.zelu.ai"; }
  std::filesystem::path file() const { return folder() / "zelu_settings.json"; }
  std::unique_ptr<SettingsStore> make_store() {
    return std::make_unique<SettingsStore>(
        [dir = folder()]() -> Result<std::filesystem::path> { return dir; },
        platform::user_key_protection());
  }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Json file_json() { return Json::parse(read_file()); }

  TempDir tmp;
};

TEST_F(SettingsTest, DefaultsWithoutFileAndGettersNeverWrite) {
  auto store = make_store();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(get_gemini_model(*store).value(), "gemini-1.5-flash");
    EXPECT_EQ(get_openrouter_model(*store).value(), "openai/gpt-4o");
    EXPECT_EQ(get_active_provider(*store).value(), "claude");
    EXPECT_EQ(get_shortcut_capture(*store).value(), "ctrl+shift+space");
    EXPECT_EQ(get_shortcut_quick_ask(*store).value(), "ctrl+shift+a");
    EXPECT_EQ(get_shortcut_note_assistant(*store).value(), "ctrl+enter");
    EXPECT_EQ(get_claude_key(*store).value(), std::nullopt);
    EXPECT_EQ(get_gemini_key(*store).value(), std::nullopt);
    EXPECT_EQ(get_openrouter_key(*store).value(), std::nullopt);
    EXPECT_EQ(encode_json(get_history(*store).value()), "[]");
    EXPECT_FALSE(autostart_configured(*store));
  }
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(SettingsTest, ValuesOfOtherTypesReadAsDefaultOrNull) {
  for (const char* value : {"5", "true", "null", "{}", "[\"x\"]"}) {
    write_file(std::string("{\"gemini_model\":") + value + ",\"claude_key\":" + value +
               ",\"shortcut_capture\":" + value + ",\"active_provider\":" + value +
               ",\"autostart_configured\":" + value + "}");
    auto store = make_store();
    EXPECT_EQ(get_gemini_model(*store).value(), "gemini-1.5-flash") << value;
    EXPECT_EQ(get_claude_key(*store).value(), std::nullopt) << value;
    EXPECT_EQ(get_shortcut_capture(*store).value(), "ctrl+shift+space") << value;
    EXPECT_EQ(get_active_provider(*store).value(), "claude") << value;
    EXPECT_EQ(autostart_configured(*store), std::string(value) == "true") << value;
  }
}

TEST_F(SettingsTest, StoredTextsAreAnsweredUnchanged) {
  write_file(R"({"gemini_model":"","active_provider":"mistral","autostart_configured":true})");
  auto store = make_store();
  EXPECT_EQ(get_gemini_model(*store).value(), "");
  EXPECT_EQ(get_active_provider(*store).value(), "mistral");
  EXPECT_TRUE(autostart_configured(*store));
}

TEST_F(SettingsTest, SettersSaveWholeFileKeepingUnknownMembers) {
  write_file(R"({"window":{"x":1,"y":[2,3]},"zz_top":"keep","gemini_model":"old"})");
  auto store = make_store();
  ASSERT_TRUE(set_gemini_model(*store, " gemini-2.0 "));
  ASSERT_TRUE(set_openrouter_model(*store, "m"));
  ASSERT_TRUE(set_active_provider(*store, "not-a-provider"));
  ASSERT_TRUE(set_shortcut_note_assistant(*store, "ctrl+k"));
  Json on_disk = file_json();
  EXPECT_EQ(on_disk["window"], Json::parse(R"({"x":1,"y":[2,3]})"));
  EXPECT_EQ(on_disk["zz_top"], "keep");
  EXPECT_EQ(on_disk["gemini_model"], " gemini-2.0 ");
  EXPECT_EQ(on_disk["openrouter_model"], "m");
  EXPECT_EQ(on_disk["active_provider"], "not-a-provider");
  EXPECT_EQ(on_disk["shortcut_note_assistant"], "ctrl+k");
  EXPECT_NE(read_file().find("\n  \"zz_top\": \"keep\""), std::string::npos) << read_file();

  // A second store (the next start) reads what was saved.
  auto next = make_store();
  EXPECT_EQ(get_active_provider(*next).value(), "not-a-provider");
  EXPECT_EQ(get_shortcut_note_assistant(*next).value(), "ctrl+k");
}

TEST_F(SettingsTest, FilesArePrivate) {
  auto store = make_store();
  ASSERT_TRUE(set_gemini_model(*store, "m"));
  struct stat st{};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, DamagedFileStartsEmptyAndIsReplacedOnSave) {
  for (const char* text : {"[1,2]", "{\"gemini_model\": \"x\"", "\xFF\xFE garbage", ""}) {
    write_file(text);
    auto store = make_store();
    EXPECT_EQ(get_gemini_model(*store).value(), "gemini-1.5-flash");
    EXPECT_EQ(read_file(), text);  // untouched until a save
    ASSERT_TRUE(set_active_provider(*store, "gemini"));
    EXPECT_EQ(file_json(), Json::parse(R"({"active_provider":"gemini"})"));
  }
}

TEST_F(SettingsTest, History) {
  auto store = make_store();
  ASSERT_TRUE(clear_history(*store));
  EXPECT_EQ(file_json()["history"], Json::array());
  for (int i = 1; i <= 49; ++i) ASSERT_TRUE(save_history_item(*store, Json{{"n", i}}));
  ASSERT_TRUE(save_history_item(*store, Json("fifty")));
  Json h = get_history(*store).value();
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h[0], "fifty");
  EXPECT_EQ(h[49], (Json{{"n", 1}}));
  ASSERT_TRUE(save_history_item(*store, nlohmann::json{{"b", 2}, {"a", 1}}));
  h = get_history(*store).value();
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h[0], (Json{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(h[1], "fifty");
  EXPECT_EQ(h[49], (Json{{"n", 2}}));  // the oldest went
  EXPECT_EQ(file_json()["history"], h);

  ASSERT_TRUE(clear_history(*store));
  EXPECT_EQ(get_history(*store).value(), Json::array());
}

TEST_F(SettingsTest, HistoryOfAnotherTypeIsAnsweredOrReplaced) {
  write_file(R"({"history":"just text"})");
  auto store = make_store();
  EXPECT_EQ(get_history(*store).value(), "just text");
  write_file(R"({"history":{"a":1}})");
  store = make_store();
  ASSERT_TRUE(save_history_item(*store, Json(7)));
  EXPECT_EQ(get_history(*store).value(), Json::parse("[7]"));
}

TEST_F(SettingsTest, KeysAreSealedOnDiskAndReadBack) {
  const std::string secret = "sk-ant-api03-Zelu-Test-Secret-0123456789";
  auto store = make_store();
  ASSERT_TRUE(set_claude_key(*store, secret));
  ASSERT_TRUE(set_gemini_key(*store, "AIza-gemini-secret"));
  ASSERT_TRUE(set_openrouter_key(*store, "sk-or-secret"));
  const std::string on_disk = read_file();
  for (const char* clear : {"sk-ant-api03", "Zelu-Test-Secret", "AIza-gemini", "sk-or-secret"}) {
    EXPECT_EQ(on_disk.find(clear), std::string::npos) << clear << " found in\n" << on_disk;
  }
  Json j = file_json();
  for (const char* key : {"claude_key", "gemini_key", "openrouter_key"}) {
    ASSERT_TRUE(j[key].is_string());
    EXPECT_TRUE(j[key].get<std::string>().starts_with("zelu-sealed:v1:")) << j[key];
  }
  // The same key sealed twice gives two different texts.
  ASSERT_TRUE(set_claude_key(*store, secret));
  EXPECT_NE(file_json()["claude_key"], j["claude_key"]);

  EXPECT_EQ(get_claude_key(*store).value(), secret);
  auto next = make_store();  // read back from the file
  EXPECT_EQ(get_claude_key(*next).value(), secret);
  EXPECT_EQ(get_gemini_key(*next).value(), "AIza-gemini-secret");
  EXPECT_EQ(get_openrouter_key(*next).value(), "sk-or-secret");

  ASSERT_TRUE(set_gemini_key(*store, ""));
  EXPECT_EQ(file_json()["gemini_key"], "");
  EXPECT_EQ(get_gemini_key(*make_store()).value(), "");
}

TEST_F(SettingsTest, StoredKeyForms) {
  const std::string sealed_elsewhere = [] {
    // Sealed by a protection of another application id: as good as another
    // user's or machine's.
    auto other = platform::make_user_key_protection("com.zelu.ai.test-other-user");
    auto v = other->protect("other-secret");
    EXPECT_TRUE(v) << v.error();
    return v ? v.value() : std::string();
  }();
  auto own = platform::user_key_protection().protect("own-secret");
  ASSERT_TRUE(own) << own.error();
  std::string tampered = own.value();
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

  struct Case {
    std::string stored;
    std::optional<std::string> read;
  } cases[] = {
      {"sk-clear-text-key", "sk-clear-text-key"},
      {"", ""},
      {"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA", std::nullopt},
      {"dpapi:", std::nullopt},
      {sealed_elsewhere, std::nullopt},
      {tampered, std::nullopt},
      {"zelu-sealed:v1:not base64!", std::nullopt},
      {"zelu-sealed:v1:", std::nullopt},
      {own.value(), "own-secret"},
  };
  for (const Case& c : cases) {
    write_file(Json{{"openrouter_key", c.stored}, {"other", 1}}.dump());
    auto store = make_store();
    EXPECT_EQ(get_openrouter_key(*store).value(), c.read) << c.stored;
    EXPECT_EQ(file_json()["openrouter_key"], c.stored);  // reading changes nothing
  }

  // A clear-text key stays as it is until it is set again, then it is sealed.
  write_file(R"({"claude_key":"sk-legacy"})");
  auto store = make_store();
  EXPECT_EQ(get_claude_key(*store).value(), "sk-legacy");
  ASSERT_TRUE(set_claude_key(*store, "sk-legacy"));
  EXPECT_EQ(read_file().find("sk-legacy"), std::string::npos);
  EXPECT_EQ(get_claude_key(*make_store()).value(), "sk-legacy");
}

TEST_F(SettingsTest, StoreThatCannotOpen) {
  SettingsStore store([]() -> Result<std::filesystem::path> {
    return Result<std::filesystem::path>::err("no home folder for the current user");
  }, platform::user_key_protection());
  EXPECT_EQ(get_gemini_model(store).value(), "gemini-1.5-flash");
  EXPECT_EQ(get_claude_key(store).value(), std::nullopt);
  EXPECT_EQ(get_history(store).value(), Json::array());
  for (const Status& st : {set_gemini_model(store, "m"), set_claude_key(store, "k"),
                           clear_history(store), save_history_item(store, Json(1))}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Store error: no home folder for the current user");
  }
}

TEST_F(SettingsTest, FailedSaveKeepsTheValueInMemory) {
  std::filesystem::create_directories(tmp.path());
  std::ofstream(tmp.path() / "blocker") << "a file where a folder should be";
  SettingsStore store([dir = tmp.path() / "blocker" / "sub"]() -> Result<std::filesystem::path> {
    return dir;
  }, platform::user_key_protection());
  auto st = set_active_provider(store, "gemini");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Save failed: ")) << st.error();
  EXPECT_EQ(get_active_provider(store).value(), "gemini");
}

// A save that fails half way (the file size limit stops the write) leaves
// the old file whole and no temporary file behind.
TEST_F(SettingsTest, InterruptedSaveLeavesTheOldFileWhole) {
  auto store = make_store();
  ASSERT_TRUE(set_gemini_model(*store, "before"));
  const std::string old_text = read_file();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto st = save_history_item(*store, Json(std::string(4096, 'h')));
    _exit(st ? 10 : (st.error().starts_with("Save failed: ") ? 0 : 11));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the save succeeded, 11: wrong error text";
  EXPECT_EQ(read_file(), old_text);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"zelu_settings.json"});
}

TEST_F(SettingsTest, UsableFromSeveralThreads) {
  auto store = make_store();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        store->set("thread_" + std::to_string(t), i);
        (void)store->save();
        (void)get_gemini_model(*store);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(store->save());
  Json j = file_json();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(j["thread_" + std::to_string(t)], 24);
}

}  // namespace
}  // namespace zelu

namespace zelu {
namespace {

// Run without any reachable keyring (see CMakeLists.txt): sealing fails,
// nothing changes, and sealed values read as absent.
class NoKeyring : public SettingsTest {};

TEST_F(NoKeyring, KeySettersFailAndChangeNothing) {
  const std::string before =
      R"({"claude_key":"sk-old-clear","gemini_key":"zelu-sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
  write_file(before);
  auto store = make_store();
  auto st = set_claude_key(*store, "sk-new");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Save failed: keyring: ")) << st.error();
  EXPECT_EQ(read_file(), before);
  EXPECT_EQ(get_claude_key(*store).value(), "sk-old-clear");
  EXPECT_EQ(get_gemini_key(*store).value(), std::nullopt);
  // The empty key needs no sealing.
  ASSERT_TRUE(set_claude_key(*store, ""));
  EXPECT_EQ(file_json()["claude_key"], "");
}

}  // namespace
}  // namespace zelu

namespace zelu {
namespace {

// Run in a keyring of its own (see CMakeLists.txt): it locks the collection
// that holds the master key while another, unlocked collection is the
// default. A lookup then finds no key; making a new one would lose every
// value sealed with the old.
class LockedKeyring : public SettingsTest {
protected:
  static void secret_service(const std::string& method_and_args) {
    const std::string command =
        "gdbus call --session --dest org.freedesktop.secrets --object-path "
        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service." +
        method_and_args + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(LockedKeyring, KeySetterFailsInsteadOfReplacingTheMasterKey) {
  ASSERT_TRUE(set_claude_key(*make_store(), "sk-first"));
  const std::string before = read_file();
  secret_service("SetAlias default /org/freedesktop/secrets/collection/session");
  secret_service("Lock \"['/org/freedesktop/secrets/collection/login']\"");

  // The next start: no master key in memory yet.
  auto keys = platform::make_user_key_protection(config::kIdentifier);
  SettingsStore store([dir = folder()]() -> Result<std::filesystem::path> { return dir; }, *keys);
  EXPECT_EQ(get_claude_key(store).value(), std::nullopt);
  auto st = set_gemini_key(store, "sk-second");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Save failed: keyring: ")) << st.error();
  EXPECT_EQ(read_file(), before);
  EXPECT_EQ(get_gemini_key(store).value(), std::nullopt);
}

}  // namespace
}  // namespace zelu
