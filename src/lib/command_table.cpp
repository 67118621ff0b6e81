#include "lib/command_table.h"

#include <unordered_map>

#include "commands/file_drop/temp_images.h"
#include "commands/screenshot/capture_region.h"
#include "lib/command_builder.h"
#include "lib/global_shortcuts.h"
#include "lib/system_actions.h"
#include "lib/window_commands.h"

namespace zelu {
namespace {

using enum ArgKind;
constexpr CommandMode kSync = CommandMode::Sync;
constexpr CommandMode kAsync = CommandMode::Async;
constexpr CommandHandles kNone = CommandHandles::None;
constexpr CommandHandles kApp = CommandHandles::App;

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;

  // Shell
  t.push_back(command("is_silent_launch", kSync, kNone,
                      [](AppState& s) { return is_silent_launch(s); }));
  t.push_back(command("execute_system_action", kSync, kApp,
                      [](AppState& s, std::string action_type, std::string payload) {
                        return execute_system_action(s.opener, action_type, payload);
                      },
                      arg<Text>("actionType"), arg<Text>("payload")));

  // Windows: each answers null and never fails; without windows (tests of
  // the table alone) they do nothing.
  auto windows = [](auto body) {
    return [body](AppState& s, auto&&... a) {
      if (s.desktop) body(WindowContext{*s.desktop, s}, std::forward<decltype(a)>(a)...);
      return Unit{};
    };
  };
  t.push_back(command("show_overlay_cmd", kSync, kApp,
                      windows([](WindowContext c) { show_overlay_cmd(c); })));
  t.push_back(command("hide_overlay_cmd", kSync, kApp,
                      windows([](WindowContext c) { hide_overlay_cmd(c); })));
  t.push_back(command("cancel_overlay_cmd", kSync, kApp,
                      windows([](WindowContext c) { cancel_overlay_cmd(c); })));
  t.push_back(command("show_main_window_cmd", kSync, kApp,
                      windows([](WindowContext c, std::string route) { show_main_window_cmd(c, route); }),
                      arg<Text>("route")));
  t.push_back(command("hide_main_window", kSync, kApp,
                      windows([](WindowContext c) { hide_main_window(c); })));
  t.push_back(command("resize_main_window", kSync, kApp,
                      windows([](WindowContext c, std::uint32_t height, std::optional<std::uint32_t> width) {
                        resize_main_window(c, height, width);
                      }),
                      arg<U32>("height"), arg<OptionalU32>("width")));
  t.push_back(command("show_notebook_cmd", kSync, kApp,
                      windows([](WindowContext c, std::string route) { show_notebook_cmd(c, route); }),
                      arg<Text>("route")));

  // Temporary images
  t.push_back(command("save_temp_image", kAsync, kNone,
                      [](AppState&, std::string data_uri) { return save_temp_image(std::move(data_uri)); },
                      arg<Text>("dataUri")));
  t.push_back(command("read_image_as_base64", kAsync, kNone,
                      [](AppState&, std::string path) { return read_image_as_base64(std::move(path)); },
                      arg<Text>("path")));

  // Screen capture and shortcuts
  t.push_back(command("capture_region", kSync, kNone,
                      [](AppState& s, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height) {
                        return capture_region(x, y, width, height,
                                              OverlayOrigin{s.overlay_origin.x, s.overlay_origin.y});
                      },
                      arg<I32>("x"), arg<I32>("y"), arg<U32>("width"), arg<U32>("height")));
  t.push_back(command("update_global_shortcuts", kSync, kApp,
                      [](AppState& s, std::string new_capture, std::string new_quick) {
                        return update_global_shortcuts(s.shortcuts, new_capture, new_quick);
                      },
                      arg<Text>("newCapture"), arg<Text>("newQuick")));

  return t;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandSpec*> index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const CommandSpec& spec : command_table()) m.emplace(spec.name, &spec);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace zelu
