#include "lib/command_table.h"

#include <unordered_map>

#include "commands/classify/classify.h"
#include "commands/file_drop/temp_images.h"
#include "commands/save_intent/save_intent.h"
#include "lib/command_builder.h"
#include "lib/notebook_args.h"
#include "lib/system_actions.h"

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

  // Temporary images
  t.push_back(command("save_temp_image", kAsync, kNone,
                      [](AppState&, std::string data_uri) { return save_temp_image(std::move(data_uri)); },
                      arg<Text>("dataUri")));
  t.push_back(command("read_image_as_base64", kAsync, kNone,
                      [](AppState&, std::string path) { return read_image_as_base64(std::move(path)); },
                      arg<Text>("path")));

  // Notebook intelligence
  t.push_back(command(
      "analyze_save_intent", kAsync, kNone,
      [](AppState&, std::optional<std::string> provider, std::optional<std::string> claude_key,
         std::optional<std::string> gemini_key, std::optional<std::string> gemini_model,
         std::optional<std::string> openrouter_key, std::optional<std::string> openrouter_model,
         std::vector<notebook::SaveHistoryMessage> history, std::string user_message,
         std::vector<std::string> existing_subjects, std::optional<notebook::SaveHints> save_hints,
         std::optional<std::string> screenshot) -> Result<RawJson> {
        notebook::SaveIntentRequest request{std::move(provider),       std::move(claude_key),
                                            std::move(gemini_key),     std::move(gemini_model),
                                            std::move(openrouter_key), std::move(openrouter_model),
                                            std::move(history),        std::move(user_message),
                                            std::move(existing_subjects), std::move(save_hints),
                                            std::move(screenshot)};
        auto decision = notebook::analyze_save_intent(request);
        if (!decision) return Result<RawJson>::err(decision.error());
        return RawJson{notebook::encode_save_intent_result(decision.value())};
      },
      arg<OptionalText>("provider"), arg<OptionalText>("claudeKey"), arg<OptionalText>("geminiKey"),
      arg<OptionalText>("geminiModel"), arg<OptionalText>("openrouterKey"), arg<OptionalText>("openrouterModel"),
      arg<SaveHistoryList>("history"), arg<Text>("userMessage"), arg<TextList>("existingSubjects"),
      arg<OptionalSaveHints>("saveHints"), arg<OptionalText>("activeScreenshotB64")));
  t.push_back(command(
      "classify_note", kAsync, kNone,
      [](AppState&, std::string api_key, std::string image_b64, std::string question,
         std::string answer_text) -> Result<RawJson> {
        auto classification = notebook::classify_note(api_key, image_b64, question, answer_text);
        if (!classification) return Result<RawJson>::err(classification.error());
        return RawJson{notebook::encode_classification(classification.value())};
      },
      arg<Text>("apiKey"), arg<Text>("imageB64"), arg<Text>("question"), arg<Text>("answerText")));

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
