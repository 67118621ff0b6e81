/*
 * Connects the system-wide shortcuts to the popup window. A quick-ask press either hides the
 * visible popup or starts a helper thread, which reads the selection and hands the event and the
 * showing of the window to the desktop. Start-up creates the objects behind this and keeps them in
 * statics, since the handlers refer to them.
 */
#include "lib/quick_ask.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <system_error>
#include <thread>

#include "lib/global_shortcuts.h"
#include "lib/shortcut_settings.h"
#include "platform/hotkeys.h"

namespace zelu {

void toggle_quick_ask(WindowContext ctx, SelectionReader& selection,
                      std::chrono::steady_clock::time_point now) {
  // Checked before visibility, so a press that hides the popup passes through the same limit.
  if (!ctx.state.last_quick_ask_at.accept(now)) return;
  if (auto main = ctx.desktop.window("main"); main && main->is_visible().value_or(false)) {
    main->set_always_on_top(false);
    main->hide();
    return;
  }
  // The detached thread copies ctx but only refers to selection, so the reader must outlive it.
  try {
    std::thread([ctx, &selection] { quick_ask_with_selection(ctx, selection); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this trigger is lost, the program goes on.
  }
}

// Bytes that are not UTF-8 are replaced when dumping; the default would throw, and an exception
// leaving the thread's body ends the process.
void quick_ask_with_selection(WindowContext ctx, SelectionReader& selection) {
  std::optional<std::string> text = selection.read_selection();
  if (!text) return;  // no synthetic input on this desktop
  // Both are queued for the main thread in this order.
  ctx.desktop.emit("selected-text", nlohmann::json(*text).dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace));
  ctx.desktop.post([ctx] { show_main_at(ctx, "quick-ask"); });
}

void on_new_chat_shortcut(WindowContext ctx) {
  auto main = ctx.desktop.window("main");
  if (!main || !main->is_visible().value_or(false)) return;
  ctx.desktop.emit("new-chat", "null");
  main->set_focus();
}

Status start_global_shortcuts(WindowContext ctx) {
  // Statics are destroyed in reverse order, so shortcuts goes before the service, reader and
  // settings it points to.
  static std::unique_ptr<HotkeyService> hotkeys;
  static std::unique_ptr<SelectionReader> selection;
  static std::unique_ptr<ShortcutSettings> settings;
  static std::unique_ptr<GlobalShortcuts> shortcuts;

  auto service = make_hotkey_service();
  if (!service) return Status::err(service.error());
  hotkeys = std::move(service).value();
  platform::Desktop* desktop = &ctx.desktop;
  selection = make_selection_reader([desktop](std::function<void()> task) {
    desktop->post(std::move(task));
  });
  // Without a settings store the pointer stays null, and the shortcuts run on their defaults.
  if (ctx.state.settings) settings = std::make_unique<StoreShortcutSettings>(*ctx.state.settings);
  SelectionReader* reader = selection.get();
  shortcuts = std::make_unique<GlobalShortcuts>(
      *hotkeys, settings.get(),
      GlobalShortcuts::Actions{
          [ctx] { show_overlay_cmd(ctx); },
          [ctx, reader] { toggle_quick_ask(ctx, *reader); },
          [ctx] { on_new_chat_shortcut(ctx); },
      });
  // From here on popup_visibility_changed below reaches the shortcuts; before this it does
  // nothing.
  ctx.state.shortcuts = shortcuts.get();
  shortcuts->register_from_settings();

  // Control+N belongs to the popup only while it shows; the shell reports
  // every later change through popup_visibility_changed().
  if (auto main = ctx.desktop.window("main"))
    shortcuts->popup_visibility_changed(main->is_visible().value_or(false));
  return ok_status();
}

void popup_visibility_changed(AppState& state, bool visible) {
  if (state.shortcuts) state.shortcuts->popup_visibility_changed(visible);
}

}  // namespace zelu
