/*
 * Tries the services in order of preference until one gives a decision that can be parsed. The
 * system prompt and user turn are built once and shared by the attempts; only the body around them
 * differs by service. A failed call and an unreadable answer count alike: each is recorded and the
 * next service is tried. With no usable key nothing is sent and a local preview is returned, while
 * an error means that at least one service was asked and none succeeded.
 */
#include "commands/save_intent/save_intent.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"

namespace zelu::notebook {

using nlohmann::json;

// Puts the preferred name first, then adds those of the three known names not yet listed. "Gemini"
// gives gemini, claude, openrouter. An unknown name such as "Other" stays in front as "other",
// making four entries, and analyze_save_intent passes over it.
std::vector<std::string> save_provider_order(const std::optional<std::string>& provider) {
  // Only ASCII capitals can lower-case into one of the three names, so ASCII
  // lower-casing decides exactly as full Unicode lower-casing would.
  std::string preferred = "claude";
  if (provider) {
    preferred = *provider;
    for (char& c : preferred) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::vector<std::string> order{preferred};
  for (const char* name : {"claude", "gemini", "openrouter"}) {
    bool present = false;
    for (const std::string& entry : order) present = present || entry == name;
    if (!present) order.emplace_back(name);
  }
  return order;
}

Result<SaveIntentResult> parse_save_intent(std::string_view reply) {
  std::string cleaned = strip_json_fences(reply);
  auto decoded = decode_save_intent_result(cleaned);
  if (!decoded) {
    // Shows the reply as it was after fence removal, which is the exact text the decoder refused.
    return Result<SaveIntentResult>::err("Failed to parse save intent JSON: " + decoded.error() + "\nRaw: " + cleaned);
  }
  return decoded;
}

// The decision used when no service could be asked. It proposes a preview, so the user still
// confirms, and takes the newest assistant message as content; without one the content is empty.
SaveIntentResult local_save_preview(const std::vector<SaveHistoryMessage>& history) {
  SaveIntentResult r;
  r.action = "preview";
  r.title = "Saved Note";
  r.tags = std::vector<std::string>{};
  r.content = std::string();
  // Walks from the newest message back, so the first match is the last answer.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role == "assistant") {
      r.content = it->content;
      break;
    }
  }
  r.scope = "last_answer";
  return r;
}

std::string save_claude_body(std::string_view system, std::string_view user,
                             const std::optional<std::string>& screenshot) {
  json content = std::string(user);
  if (screenshot) {
    // With a screenshot the content changes from a plain string to an array of blocks, the image
    // ahead of the text. The explicit json::array keeps the braces from being read as an object.
    content = json::array(
        {json{{"type", "image"},
              {"source", json{{"type", "base64"}, {"media_type", "image/png"}, {"data", *screenshot}}}},
         json{{"type", "text"}, {"text", std::string(user)}}});
  }
  json body = {{"model", std::string(kSaveClaudeModel)},
               {"max_tokens", kSaveMaxTokens},
               {"system", std::string(system)},
               {"messages", json::array({json{{"role", "user"}, {"content", std::move(content)}}})}};
  return jsonio::dump_compact(body);
}

std::string save_gemini_body(std::string_view system, std::string_view user,
                             const std::optional<std::string>& screenshot) {
  // Gemini takes a list of parts in either case, so a screenshot only adds one part before the
  // text.
  json parts = json::array();
  if (screenshot) parts.push_back(json{{"inlineData", json{{"mimeType", "image/png"}, {"data", *screenshot}}}});
  parts.push_back(json{{"text", std::string(user)}});
  json body = {{"contents", json::array({json{{"role", "user"}, {"parts", std::move(parts)}}})},
               {"systemInstruction", json{{"parts", json::array({json{{"text", std::string(system)}}})}}}};
  return jsonio::dump_compact(body);
}

std::string save_openrouter_body(std::string_view model, std::string_view system, std::string_view user,
                                 const std::optional<std::string>& screenshot) {
  json content = std::string(user);
  if (screenshot) {
    // Here the text comes first and the image travels as a data URL: "AAAA" becomes
    // "data:image/png;base64,AAAA".
    content = json::array({json{{"type", "text"}, {"text", std::string(user)}},
                           json{{"type", "image_url"},
                                {"image_url", json{{"url", "data:image/png;base64," + *screenshot}}}}});
  }
  json body = {{"model", std::string(model)},
               {"max_tokens", kSaveMaxTokens},
               {"messages", json::array({json{{"role", "system"}, {"content", std::string(system)}},
                                         json{{"role", "user"}, {"content", std::move(content)}}})}};
  return jsonio::dump_compact(body);
}

Result<SaveIntentResult> analyze_save_intent(const SaveIntentRequest& request, ServicePoster& poster) {
  const std::string system = build_save_intent_prompt(request.existing_subjects);
  const std::string user =
      build_save_user_turn(request.history, request.user_message, request.existing_subjects, request.save_hints);
  std::vector<std::string> failures;
  for (const std::string& entry : save_provider_order(request.provider)) {
    Service service;
    // Points into `request`, so the key is neither copied nor outlived by the views taken from it
    // below.
    const std::optional<std::string>* key;
    if (entry == "claude") {
      service = Service::claude;
      key = &request.claude_key;
    } else if (entry == "gemini") {
      service = Service::gemini;
      key = &request.gemini_key;
    } else if (entry == "openrouter") {
      service = Service::openrouter;
      key = &request.openrouter_key;
    } else {
      continue;
    }
    // A missing or blank key is not recorded as a failure; that keeps `failures` empty when no
    // service was asked, which the local preview below depends on.
    if (!*key || is_blank(**key)) continue;
    const std::string_view trimmed = trim_white_space(**key);
    std::string body;
    std::string model;
    switch (service) {
      case Service::claude:
        body = save_claude_body(system, user, request.active_screenshot_b64);
        break;
      case Service::gemini:
        // The default applies only when no model was given. Gemini's name goes to call_service
        // separately, while the Claude and OpenRouter names are inside their bodies.
        model = request.gemini_model.value_or(std::string(kSaveGeminiModel));
        body = save_gemini_body(system, user, request.active_screenshot_b64);
        break;
      case Service::openrouter:
        body = save_openrouter_body(request.openrouter_model.value_or(std::string(kSaveOpenRouterModel)), system,
                                    user, request.active_screenshot_b64);
        break;
    }
    const std::string label(service_label(service));
    auto answer = call_service(poster, service, trimmed, model, body, service_texts(label));
    std::string failure;
    if (answer) {
      auto decision = parse_save_intent(answer.value());
      if (decision) return decision;
      failure = decision.error();
    } else {
      failure = answer.error();
    }
    failures.push_back(label + ": " + failure);
  }
  // Reached only without a decision. Two failures are joined as "Claude: ... | Gemini: ...", in
  // the order they were tried.
  if (failures.empty()) return Result<SaveIntentResult>(local_save_preview(request.history));
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += " | ";
    joined += failures[i];
  }
  return Result<SaveIntentResult>::err(std::move(joined));
}

Result<SaveIntentResult> analyze_save_intent(const SaveIntentRequest& request) {
  auto poster = new_service_poster();
  return analyze_save_intent(request, *poster);
}

}  // namespace zelu::notebook
