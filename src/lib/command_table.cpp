/*
 * Maps each command name to the code that answers it, as a list of rows built once and looked up
 * by name. A row joins a name, a mode, the handles it needs and its argument keys to a lambda that
 * adapts AppState to a plain function of another module. On a call the row's wrapper checks the
 * handles, reads the arguments in declared order and only then runs the lambda, whose parameters
 * must therefore follow the same order. Several AppState pointers may be null: the wrapper checks
 * the database, while the helpers and lambdas here choose a fallback for events, HTTP client,
 * settings, windows and screens. Lookup hands out pointers into the finished list, so it must not
 * change after it is built.
 */
#include "lib/command_table.h"

#include <chrono>
#include <optional>
#include <unordered_map>

#include "commands/ask_ai/ask_ai.h"
#include "commands/classify/classify.h"
#include "commands/file_drop/temp_images.h"
#include "commands/find_related/find_related.h"
#include "commands/query_notes/query_notes.h"
#include "commands/save_intent/save_intent.h"
#include "commands/screenshot/capture_region.h"
#include "db/chat.h"
#include "db/note.h"
#include "db/notebook_db.h"
#include "db/notes.h"
#include "db/settings.h"
#include "db/settings_store.h"
#include "lib/command_builder.h"
#include "lib/global_shortcuts.h"
#include "lib/notebook_args.h"
#include "lib/record_args.h"
#include "lib/system_actions.h"
#include "lib/window_commands.h"
#include "net/http_client.h"

namespace zelu {
namespace {

// The plain kinds by short name; record kinds are written out (ArgKind::Note)
// since their names are also the names of the records.
constexpr ArgKind Text = ArgKind::Text;
constexpr ArgKind OptionalText = ArgKind::OptionalText;
constexpr ArgKind Boolean = ArgKind::Boolean;
constexpr ArgKind I32 = ArgKind::I32;
constexpr ArgKind U32 = ArgKind::U32;
constexpr ArgKind OptionalU32 = ArgKind::OptionalU32;
constexpr ArgKind JsonValue = ArgKind::JsonValue;
constexpr ArgKind TextList = ArgKind::TextList;

// The mode is only stored in the row for whoever dispatches it; the wrapper built by command()
// does not look at it.
constexpr CommandMode kSync = CommandMode::Sync;
constexpr CommandMode kOrdered = CommandMode::Ordered;
constexpr CommandMode kAsync = CommandMode::Async;
constexpr CommandMode kCapture = CommandMode::Capture;
// Of the three values, the wrapper acts on AppAndDb alone: with a null database the call is
// rejected before an argument is read. None and App rows run without a check, so their lambdas
// have to cope with null pointers themselves.
constexpr CommandHandles kNone = CommandHandles::None;
constexpr CommandHandles kApp = CommandHandles::App;
constexpr CommandHandles kDb = CommandHandles::AppAndDb;

// Events go nowhere when no sink is attached (tests of other parts).
class NoEvents final : public EventSink {
public:
  // Drops the event. There is no state to change, so one shared instance can serve all calls.
  void emit(std::string_view, std::string) override {}
};

// Returns a reference so that the implementations need no null check. The fallback is a static
// local and outlives the call, so the reference stays valid after the return.
EventSink& events_of(AppState& s) {
  static NoEvents none;
  return s.events ? *s.events : none;
}

// Error text of the rows wrapped by `settings` below when AppState has no settings store.
constexpr const char kNoSettings[] = "Store error: the settings store is not open";

// The shared client, or else a client of the call's own with default
// settings (no time limits).
class CallClient {
public:
  // The own client is created only when no shared one exists, and before its address is taken;
  // reversing the two steps would dereference an empty optional.
  explicit CallClient(AppState& s) {
    if (!s.http) own_.emplace(HttpLimits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    client_ = s.http ? s.http : &*own_;
  }
  // The reference may lead into this object, so it must not be kept longer than the CallClient
  // itself.
  SharedHttpClient& get() { return *client_; }

private:
  // Stays empty when the shared client is used, so such a call creates no client of its own.
  std::optional<SharedHttpClient> own_;
  // May point into own_ of this same object, which is why the object has to stay where it was
  // constructed; the rows keep it as a local variable for the length of the call.
  SharedHttpClient* client_ = nullptr;
};

// The system prompt reads the shortcut texts from the settings unless the
// shell gave it a source of its own.
PromptEnvironment prompt_env_of(AppState& s) {
  // Works on a copy: the source added below belongs to this one call and is not written back to
  // AppState.
  PromptEnvironment env = s.prompt_env;
  if (!env.shortcuts && s.settings) {
    // Captures the settings pointer and not AppState. The store is read when the source is
    // invoked, not here, so the prompt gets the texts that hold at that moment.
    env.shortcuts = [store = s.settings] {
      ShortcutTexts texts;
      // Each text is read on its own. If one read fails, that field keeps the default it has in
      // ShortcutTexts and the other two are still filled in.
      if (auto v = get_shortcut_capture(*store)) texts.capture = std::move(v).value();
      if (auto v = get_shortcut_quick_ask(*store)) texts.quick_ask = std::move(v).value();
      if (auto v = get_shortcut_note_assistant(*store)) texts.note_assistant = std::move(v).value();
      return texts;
    };
  }
  return env;
}

// Adding a row means keeping three orders in step: the arg list, the lambda's parameters and the
// call inside it. The compiler rejects a kind that does not fit its parameter, but two swapped
// Text keys compile and deliver the values the wrong way round. Keys are matched exactly as
// spelled here ("oldName"), whatever the parameter is called.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;

  // Notes and subjects
  t.push_back(command("save_note", kOrdered, kDb,
                      [](AppState& s, Note note) { return save_note(*s.db, events_of(s), note); },
                      arg<ArgKind::Note>("note")));
  // The note and chat rows that only read take no event sink; the ones that change something also
  // pass events_of(s).
  t.push_back(command("get_notes", kOrdered, kDb,
                      [](AppState& s) { return get_notes(*s.db); }));
  t.push_back(command("get_note", kOrdered, kDb,
                      [](AppState& s, std::string id) { return get_note(*s.db, id); },
                      arg<Text>("id")));
  // Both arguments must be readable before anything is changed. For {"id": "a", "starred": 1} the
  // id is read, the number then fails as a boolean, and the call is rejected without reaching
  // toggle_star.
  t.push_back(command("toggle_star", kOrdered, kDb,
                      [](AppState& s, std::string id, bool starred) {
                        return toggle_star(*s.db, events_of(s), id, starred);
                      },
                      arg<Text>("id"), arg<Boolean>("starred")));
  t.push_back(command("delete_note", kOrdered, kDb,
                      [](AppState& s, std::string id) { return delete_note(*s.db, events_of(s), id); },
                      arg<Text>("id")));
  t.push_back(command("get_subjects", kOrdered, kDb, [](AppState& s) { return get_subjects(*s.db); }));
  // An absent key and an explicit null both arrive as an empty optional, so update_note_metadata
  // cannot tell them apart. An empty string is different: it arrives as a value that is present.
  t.push_back(command("update_note_metadata", kOrdered, kDb,
                      [](AppState& s, std::string id, std::optional<std::string> title,
                         std::optional<std::string> subject, std::optional<std::string> tags,
                         std::optional<std::string> format) {
                        return update_note_metadata(*s.db, events_of(s), id, title, subject, tags, format);
                      },
                      arg<Text>("id"), arg<OptionalText>("title"), arg<OptionalText>("subject"),
                      arg<OptionalText>("tags"), arg<OptionalText>("format")));
  t.push_back(command("rename_subject", kOrdered, kDb,
                      [](AppState& s, std::string old_name, std::string new_name) {
                        return rename_subject(*s.db, events_of(s), old_name, new_name);
                      },
                      arg<Text>("oldName"), arg<Text>("newName")));
  // There is no default for deleteNotes. A call that leaves it out is rejected, so the caller has
  // to decide explicitly what happens to the notes.
  t.push_back(command("delete_subject", kOrdered, kDb,
                      [](AppState& s, std::string name, bool delete_notes) {
                        return delete_subject(*s.db, events_of(s), name, delete_notes);
                      },
                      arg<Text>("name"), arg<Boolean>("deleteNotes")));
  // Without targetSubject, or with null, the copy is requested with an empty optional and the
  // choice of subject is left to the implementation.
  t.push_back(command("duplicate_note_to_subject", kOrdered, kDb,
                      [](AppState& s, std::string id, std::optional<std::string> target_subject) {
                        return duplicate_note_to_subject(*s.db, events_of(s), id, target_subject);
                      },
                      arg<Text>("id"), arg<OptionalText>("targetSubject")));
  // Unlike update_note_metadata, this row has no optional parts: title and text must both be sent,
  // even if only one of them changed.
  t.push_back(command("update_note_content", kOrdered, kDb,
                      [](AppState& s, std::string id, std::string title, std::string text) {
                        return update_note_content(*s.db, events_of(s), id, title, text);
                      },
                      arg<Text>("id"), arg<Text>("title"), arg<Text>("text")));
  // relatedJson is a string that contains JSON, passed on unparsed. Sending the array itself, []
  // instead of "[]", is rejected because no JSON value is converted to text.
  t.push_back(command("update_related_notes", kOrdered, kDb,
                      [](AppState& s, std::string id, std::string related_json) {
                        return update_related_notes(*s.db, events_of(s), id, related_json);
                      },
                      arg<Text>("id"), arg<Text>("relatedJson")));

  // Chat sessions and messages
  t.push_back(command("create_chat_session", kOrdered, kDb,
                      [](AppState& s, std::optional<std::string> title) {
                        return create_chat_session(*s.db, events_of(s), title);
                      },
                      arg<OptionalText>("title")));
  // role is plain text at this level, so any string gets through to add_chat_message. Screenshot
  // and saved note id are independent; either can be left out.
  t.push_back(command("add_chat_message", kOrdered, kDb,
                      [](AppState& s, std::string session_id, std::string role, std::string content,
                         std::optional<std::string> screenshot, std::optional<std::string> saved_note_id) {
                        return add_chat_message(*s.db, events_of(s), session_id, role, content, screenshot,
                                                saved_note_id);
                      },
                      arg<Text>("sessionId"), arg<Text>("role"), arg<Text>("content"),
                      arg<OptionalText>("screenshot"), arg<OptionalText>("savedNoteId")));
  t.push_back(command("update_chat_message", kOrdered, kDb,
                      [](AppState& s, std::string message_id, std::string content) {
                        return update_chat_message(*s.db, events_of(s), message_id, content);
                      },
                      arg<Text>("messageId"), arg<Text>("content")));
  t.push_back(command("get_chat_sessions", kOrdered, kDb,
                      [](AppState& s) { return get_chat_sessions(*s.db); }));
  t.push_back(command("get_chat_messages", kOrdered, kDb,
                      [](AppState& s, std::string session_id) {
                        return get_chat_messages(*s.db, session_id);
                      },
                      arg<Text>("sessionId")));
  t.push_back(command("delete_chat_session", kOrdered, kDb,
                      [](AppState& s, std::string session_id) {
                        return delete_chat_session(*s.db, events_of(s), session_id);
                      },
                      arg<Text>("sessionId")));
  // Two ids are required and the message id is optional. All are strings, so the order of the keys
  // alone decides which id ends up where.
  t.push_back(command("mark_note_preview_saved", kOrdered, kDb,
                      [](AppState& s, std::string session_id, std::string saved_note_id,
                         std::optional<std::string> message_id) {
                        return mark_note_preview_saved(*s.db, events_of(s), session_id, saved_note_id,
                                                       message_id);
                      },
                      arg<Text>("sessionId"), arg<Text>("savedNoteId"), arg<OptionalText>("messageId")));
  t.push_back(command("update_session_title", kOrdered, kDb,
                      [](AppState& s, std::string session_id, std::string title) {
                        return update_session_title(*s.db, events_of(s), session_id, title);
                      },
                      arg<Text>("sessionId"), arg<Text>("title")));

  // Settings and history. Setters need the store; getters never fail, and
  // while there is no store they answer what they answer for an absent key.
  auto settings = [](auto body) {
    // Turns a function on SettingsStore into one on AppState, as command() expects. The body is
    // captured by value because the row outlives build_table. The argument values are forwarded
    // unchanged after the store.
    return [body](AppState& s, auto&&... a) {
      using R = decltype(body(std::declval<SettingsStore&>(), std::forward<decltype(a)>(a)...));
      // R is worked out from the body's own return type, so the missing-store error has the same
      // type as a normal outcome. A body used here must therefore return a type that offers err().
      // The check runs on every call, not when the table is built.
      if (!s.settings) return R::err(kNoSettings);
      return body(*s.settings, std::forward<decltype(a)>(a)...);
    };
  };
  // The fallback is stored in the row and must convert to the body's result type. The lambda it
  // returns accepts AppState alone, so this helper fits only rows without arguments.
  auto getter = [](auto body, auto fallback) {
    return [body, fallback](AppState& s) {
      using R = decltype(body(std::declval<SettingsStore&>()));
      // Only a missing store leads to the fallback; with a store, the body's outcome is returned
      // as it is.
      if (!s.settings) return R(fallback);
      return body(*s.settings);
    };
  };
  // Copied into each key getter below, so this local may go away when build_table returns.
  const std::optional<std::string> no_key;
  // With no store the answer is an empty array, so a caller can loop over it without treating null
  // as a special case.
  t.push_back(command("get_history", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_history(st); }, nlohmann::ordered_json::array())));
  t.push_back(command("clear_history", kOrdered, kApp, settings([](SettingsStore& st) { return clear_history(st); })));
  // The item can be any JSON, null included; only a missing key is rejected here. The value is
  // moved out of the call's argument object, which must not be read again afterwards.
  t.push_back(command("save_history_item", kOrdered, kApp,
                      settings([](SettingsStore& st, nlohmann::json item) { return save_history_item(st, item); }),
                      arg<JsonValue>("item")));
  t.push_back(command("get_claude_key", kOrdered, kApp, getter([](SettingsStore& st) { return get_claude_key(st); }, no_key)));
  t.push_back(command("set_claude_key", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string key) { return set_claude_key(st, key); }),
                      arg<Text>("key")));
  t.push_back(command("get_gemini_key", kOrdered, kApp, getter([](SettingsStore& st) { return get_gemini_key(st); }, no_key)));
  t.push_back(command("set_gemini_key", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string key) { return set_gemini_key(st, key); }),
                      arg<Text>("key")));
  // The default is turned into a std::string while the table is built and then kept in the row.
  t.push_back(command("get_gemini_model", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_gemini_model(st); }, std::string(kDefaultGeminiModel))));
  t.push_back(command("set_gemini_model", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string model) { return set_gemini_model(st, model); }),
                      arg<Text>("model")));
  t.push_back(command("get_openrouter_key", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_openrouter_key(st); }, no_key)));
  t.push_back(command("set_openrouter_key", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string key) { return set_openrouter_key(st, key); }),
                      arg<Text>("key")));
  t.push_back(command("get_openrouter_model", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_openrouter_model(st); },
                             std::string(kDefaultOpenrouterModel))));
  t.push_back(command("set_openrouter_model", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string model) { return set_openrouter_model(st, model); }),
                      arg<Text>("model")));
  t.push_back(command("get_active_provider", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_active_provider(st); },
                             std::string(kDefaultActiveProvider))));
  // The provider is read as plain text here, whereas the AI rows use ArgKind::Provider. An unknown
  // name thus passes the argument stage and it is up to set_active_provider to judge it.
  t.push_back(command("set_active_provider", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string provider) { return set_active_provider(st, provider); }),
                      arg<Text>("provider")));
  // The capture and quick-ask shortcuts have getters in this group but no setters; new texts for
  // both are taken together by update_global_shortcuts further down. The note assistant shortcut
  // has its own setter here.
  t.push_back(command("get_shortcut_capture", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_shortcut_capture(st); },
                             std::string(kDefaultShortcutCapture))));
  t.push_back(command("get_shortcut_quick_ask", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_shortcut_quick_ask(st); },
                             std::string(kDefaultShortcutQuickAsk))));
  t.push_back(command("get_shortcut_note_assistant", kOrdered, kApp,
                      getter([](SettingsStore& st) { return get_shortcut_note_assistant(st); },
                             std::string(kDefaultShortcutNoteAssistant))));
  t.push_back(command("set_shortcut_note_assistant", kOrdered, kApp,
                      settings([](SettingsStore& st, std::string shortcut) {
                        return set_shortcut_note_assistant(st, shortcut);
                      }),
                      arg<Text>("shortcut")));


  // Shell
  t.push_back(command("is_silent_launch", kSync, kNone,
                      [](AppState& s) { return is_silent_launch(s); }));
  // payload is required whatever the action is, so an action that needs none still has to send a
  // string.
  t.push_back(command("execute_system_action", kSync, kApp,
                      [](AppState& s, std::string action_type, std::string payload) {
                        return execute_system_action(s.opener, action_type, payload);
                      },
                      arg<Text>("actionType"), arg<Text>("payload")));

  // Windows: each answers null and never fails; without windows (tests of
  // the table alone) they do nothing.
  auto windows = [](auto body) {
    // Arguments are read by the wrapper before this lambda runs, so a faulty one is rejected even
    // when there are no windows. Whatever the body returns is dropped, and Unit is the answer in
    // both cases.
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
  // {"height": 300} is enough and leaves width empty. 300.0 and -1 are both rejected for height,
  // as neither is a JSON integer within u32.
  t.push_back(command("resize_main_window", kSync, kApp,
                      windows([](WindowContext c, std::uint32_t height, std::optional<std::uint32_t> width) {
                        resize_main_window(c, height, width);
                      }),
                      arg<U32>("height"), arg<OptionalU32>("width")));
  t.push_back(command("show_notebook_cmd", kSync, kApp,
                      windows([](WindowContext c, std::string route) { show_notebook_cmd(c, route); }),
                      arg<Text>("route")));
  // The position is signed and the size is not: x = -200 passes, for instance for a monitor left
  // of the primary one, while width = -1 is rejected before the capture starts.
  t.push_back(command(
      "capture_region", kCapture, kNone,
      [](AppState& s, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
        // Loaded once into a local, so x and y belong to the same stored origin; a second load
        // could see a value changed in between.
        const MonitorOrigin at = s.overlay_origin.load();
        OverlayOrigin origin{at.x, at.y};
        // A screen source attached to AppState takes precedence; without one the overload that
        // takes no source is used.
        if (s.screens) return capture_region(x, y, width, height, origin, *s.screens);
        return capture_region(x, y, width, height, origin);
      },
      arg<I32>("x"), arg<I32>("y"), arg<U32>("width"), arg<U32>("height")));

  // Temporary images
  t.push_back(command("save_temp_image", kAsync, kNone,
                      [](AppState&, std::string data_uri) { return save_temp_image(std::move(data_uri)); },
                      arg<Text>("dataUri")));
  // Like save_temp_image, this row ignores AppState and works with its argument alone, hence no
  // handles. The string is moved on, since the lambda already owns it.
  t.push_back(command("read_image_as_base64", kAsync, kNone,
                      [](AppState&, std::string path) { return read_image_as_base64(std::move(path)); },
                      arg<Text>("path")));

  // Shortcuts
  t.push_back(command("update_global_shortcuts", kSync, kApp,
                      [](AppState& s, std::string new_capture, std::string new_quick) {
                        // Both texts are required, so to change one shortcut the caller sends the
                        // other along with its present value.
                        return update_global_shortcuts(s.shortcuts, new_capture, new_quick);
                      },
                      arg<Text>("newCapture"), arg<Text>("newQuick")));

  // AI answers
  t.push_back(command(
      "ask_ai_stream", kAsync, kApp,
      [](AppState& s, std::string stream_id, Provider provider, std::string api_key,
         std::vector<std::string> images_b64, std::string question,
         std::optional<std::vector<HistoryMessage>> history, std::optional<std::string> model,
         std::optional<std::string> system_prompt) -> Status {
        // Has to be a named local: the client is handed on by reference and must live until
        // ask_ai_stream has returned. If the call made its own client, that client ends here with
        // it.
        CallClient http(s);
        return ask_ai_stream(std::move(stream_id), provider, std::move(api_key), std::move(images_b64),
                             std::move(question), std::move(history), std::move(model),
                             std::move(system_prompt), http.get(), events_of(s), prompt_env_of(s));
      },
      arg<Text>("streamId"), arg<ArgKind::Provider>("provider"), arg<Text>("apiKey"), arg<TextList>("imagesB64"),
      arg<Text>("question"), arg<ArgKind::OptionalHistoryList>("history"), arg<OptionalText>("model"),
      arg<OptionalText>("systemPrompt")));
  // The counterpart without streaming: it takes no stream id and no event sink, and the whole text
  // comes back as the result. It declares no systemPrompt either; since the wrapper looks up
  // declared keys only, one sent anyway has no effect.
  t.push_back(command(
      "ask_ai", kAsync, kApp,
      [](AppState& s, Provider provider, std::string api_key, std::vector<std::string> images_b64,
         std::string question, std::optional<std::vector<HistoryMessage>> history,
         std::optional<std::string> model) -> Result<std::string> {
        CallClient http(s);
        return ask_ai(provider, std::move(api_key), std::move(images_b64), std::move(question),
                      std::move(history), std::move(model), http.get(), prompt_env_of(s));
      },
      arg<ArgKind::Provider>("provider"), arg<Text>("apiKey"), arg<TextList>("imagesB64"), arg<Text>("question"),
      arg<ArgKind::OptionalHistoryList>("history"), arg<OptionalText>("model")));
  // Receives neither a history nor the prompt environment; what the caller wants taken into
  // account goes into the optional context.
  t.push_back(command(
      "ai_edit_selection", kAsync, kApp,
      [](AppState& s, Provider provider, std::string api_key, std::string selected_text,
         std::string instruction, std::optional<std::string> context,
         std::optional<std::string> model) -> Result<std::string> {
        CallClient http(s);
        return ai_edit_selection(provider, std::move(api_key), std::move(selected_text),
                                 std::move(instruction), std::move(context), std::move(model), http.get());
      },
      arg<ArgKind::Provider>("provider"), arg<Text>("apiKey"), arg<Text>("selectedText"), arg<Text>("instruction"),
      arg<OptionalText>("context"), arg<OptionalText>("model")));

  // Notebook intelligence
  t.push_back(command(
      "analyze_save_intent", kAsync, kNone,
      [](AppState&, std::optional<std::string> provider, std::optional<std::string> claude_key,
         std::optional<std::string> gemini_key, std::optional<std::string> gemini_model,
         std::optional<std::string> openrouter_key, std::optional<std::string> openrouter_model,
         std::vector<notebook::SaveHistoryMessage> history, std::string user_message,
         std::vector<std::string> existing_subjects, std::optional<notebook::SaveHints> save_hints,
         std::optional<std::string> screenshot) -> Result<RawJson> {
        // Filled by position. The first six values are all optional strings, so swapping two of
        // them would compile and, for example, pass a key as a model name. The last one,
        // screenshot, comes from the key "activeScreenshotB64".
        notebook::SaveIntentRequest request{std::move(provider),       std::move(claude_key),
                                            std::move(gemini_key),     std::move(gemini_model),
                                            std::move(openrouter_key), std::move(openrouter_model),
                                            std::move(history),        std::move(user_message),
                                            std::move(existing_subjects), std::move(save_hints),
                                            std::move(screenshot)};
        // Provider, keys and models all come from the arguments, and the settings are not
        // consulted, which is why the row needs no handles.
        auto decision = notebook::analyze_save_intent(request);
        // The error text is moved to another Result type unchanged; only a decision that was
        // reached gets encoded.
        if (!decision) return Result<RawJson>::err(decision.error());
        return RawJson{notebook::encode_save_intent_result(decision.value())};
      },
      arg<OptionalText>("provider"), arg<OptionalText>("claudeKey"), arg<OptionalText>("geminiKey"),
      arg<OptionalText>("geminiModel"), arg<OptionalText>("openrouterKey"), arg<OptionalText>("openrouterModel"),
      arg<ArgKind::SaveHistoryList>("history"), arg<Text>("userMessage"), arg<TextList>("existingSubjects"),
      arg<ArgKind::OptionalSaveHints>("saveHints"), arg<OptionalText>("activeScreenshotB64")));
  // All four arguments are strings and all are required, so only their order tells the API key,
  // image, question and answer apart. Keep the key list and the parameters aligned.
  t.push_back(command(
      "classify_note", kAsync, kNone,
      [](AppState&, std::string api_key, std::string image_b64, std::string question,
         std::string answer_text) -> Result<RawJson> {
        auto classification = notebook::classify_note(api_key, image_b64, question, answer_text);
        // As in analyze_save_intent, a failure keeps its text and the encoder sees successful
        // values only.
        if (!classification) return Result<RawJson>::err(classification.error());
        return RawJson{notebook::encode_classification(classification.value())};
      },
      arg<Text>("apiKey"), arg<Text>("imageB64"), arg<Text>("question"), arg<Text>("answerText")));
  t.push_back(command(
      "query_notes_kb", kAsync, kDb,
      [](AppState& s, zelu::Provider provider, std::string api_key, std::string question) {
        // The database can be dereferenced directly because kDb made the wrapper reject a null
        // one. No model is taken from the caller; gemini_model_reader(s) is passed in its place.
        // to_service converts the provider to the type that the notebook functions take.
        return notebook::query_notes_kb(notebook_rows::notes_access(*s.db), notebook_rows::gemini_model_reader(s), notebook_rows::to_service(provider), api_key,
                                        question);
      },
      arg<ArgKind::Provider>("provider"), arg<Text>("apiKey"), arg<Text>("question")));
  // The provider comes last here but first in query_notes_kb. That order also decides which fault
  // is reported when several arguments are wrong: the first one in the list.
  t.push_back(command(
      "find_related_notes", kAsync, kDb,
      [](AppState& s, std::string note_id, std::string api_key, zelu::Provider provider) {
        // Takes an event sink in addition to what query_notes_kb gets, so events it sends are
        // dropped when none is attached.
        return notebook::find_related_notes(notebook_rows::notes_access(*s.db), events_of(s), notebook_rows::gemini_model_reader(s), note_id, api_key,
                                            notebook_rows::to_service(provider));
      },
      arg<Text>("noteId"), arg<Text>("apiKey"), arg<ArgKind::Provider>("provider")));

  return t;
}

}  // namespace

// The first call builds the table; callers arriving meanwhile on other threads wait, as the
// language guarantees for static locals. The rows keep their addresses from then on, which
// find_command depends on.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Returns null for an unknown name, so the caller must check before using the row. The match is
// exact, including case: "Get_Notes" does not find "get_notes". The pointer stays valid while the
// table exists and is not owned by the caller.
const CommandSpec* find_command(std::string_view name) {
  // Holds views of the names and pointers to the rows instead of copies. That works only because
  // command_table() returns a reference to one lasting vector; an index over a temporary copy
  // would dangle.
  static const std::unordered_map<std::string_view, const CommandSpec*> index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    // emplace keeps the first entry for a key. If two rows had the same name, the later one would
    // be in the table but could not be found here, so names must be unique.
    for (const CommandSpec& spec : command_table()) m.emplace(spec.name, &spec);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace zelu
