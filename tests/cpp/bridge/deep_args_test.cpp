// Arguments nested far deeper than any command reads, as a hostile page can
// send them: refused with a worded answer before anything recurses into
// them, and the bridge goes on serving.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "bridge_fixture.h"
#include "db/settings_store.h"

namespace zelu {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class DeepArgs : public testing::BridgeTest {
protected:
  DeepArgs() {
    char tmpl[] = "/tmp/zelu-bridge-deep-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    settings = std::make_unique<SettingsStore>([d = dir]() -> Result<fs::path> { return d; }, keys);
    state.settings = settings.get();
  }
  ~DeepArgs() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Sends `args_json` the way the page bridge delivers it, and waits.
  Answer call_text(const std::string& name, const std::string& args_json) {
    const std::size_t before = log.entries().size();
    handle_invoke(state, make_invoke_message(name, args_json, log.responder(name)));
    EXPECT_TRUE(log.wait_for(before + 1)) << name;
    auto all = log.entries();
    return all.size() > before ? all[before].answer : rejected_answer("no answer");
  }

  std::string settings_text() {
    std::ifstream in(dir / "zelu_settings.json");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // {"item":{"a":{"a":...1...}}} with `levels` objects in all.
  static std::string nested_item(std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 1; i < levels; ++i) {
      open += R"({"a":)";
      close += '}';
    }
    return R"({"item":)" + open + "1" + close + "}";
  }

  fs::path dir;
  testing::PrefixKeys keys;
  std::unique_ptr<SettingsStore> settings;
};

TEST_F(DeepArgs, DeepNestingIsRefusedAndTheNextCallIsServed) {
  ASSERT_TRUE(call("save_history_item", json{{"item", "kept"}}).ok);
  const std::string stored = settings_text();

  struct Case {
    const char* command;
    std::string args;
  } cases[] = {
      {"save_history_item", nested_item(30000)},
      {"save_history_item", nested_item(100000)},
      {"save_history_item", R"({"item":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"get_history", R"({"ignored":)" + std::string(30000, '[') + std::string(30000, ']') + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + std::to_string(c.args.size()) + " bytes");
    const Answer a = call_text(c.command, c.args);
    EXPECT_EQ(error_of(a),
              "command " + std::string(c.command) + " refused: its arguments are nested deeper than 128 levels");
  }
  EXPECT_EQ(settings_text(), stored) << "a refused call wrote the settings";

  // The limit itself still reads; the bridge serves normally afterwards.
  EXPECT_TRUE(call_text("save_history_item", nested_item(127)).ok);
  const Answer history = call_text("get_history", "{}");
  ASSERT_TRUE(history.ok) << history.json;
  const json list = json::parse(history.json);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], "kept");
  EXPECT_TRUE(call_text("is_silent_launch", "{}").ok);
}

}  // namespace
}  // namespace zelu
