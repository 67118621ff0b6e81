/*
 * Answers questions and rewrites selected text through one of three AI services. A command gathers
 * its text and images as views, turns them into one JSON body plus an HTTP request for the chosen
 * provider, and sends that over the shared client. The streaming command feeds reply bytes through
 * StreamReceiver into a parser that is given the event sink, then settles the outcome once the
 * transfer has returned. The other two commands share one reader that waits for the complete reply
 * and picks out its text. Strings behind the views must stay alive until the body has been
 * serialised.
 */
#include "commands/ask_ai/ask_ai.h"

#include "commands/ask_ai/answer_stream.h"
#include "commands/ask_ai/prompts.h"
#include "commands/ask_ai/provider_endpoints.h"
#include "commands/ask_ai/provider_responses.h"

namespace zelu {
namespace {

// Keeps the serialised JSON next to the request that sends it, so the bytes have an owner for as
// long as the request is in use.
struct PreparedRequest {
  std::string body;
  HttpRequest http;
};

// The fallback applies only when the optional is absent; a present but empty string is passed on
// as it is. The result may view `*model`, so the optional must outlive it.
std::string_view gemini_model(const std::optional<std::string>& model) {
  return model ? std::string_view(*model) : kGeminiModelWhenAbsent;
}

std::string_view openrouter_model(const std::optional<std::string>& model) {
  return model ? std::string_view(*model) : kDefaultOpenRouterModel;
}

// The request of ask_ai_stream (stream true) or ask_ai (stream false).
PreparedRequest answer_request(Provider provider, std::string_view key, std::string_view system,
                               const std::vector<HistoryMessage>& history, const std::vector<std::string_view>& images,
                               std::string_view text, const std::optional<std::string>& model, bool stream) {
  PreparedRequest out;
  switch (provider) {
    case Provider::claude: {
      ClaudeRequest r;
      // Claude requests use this fixed model, so the caller's `model` has no effect in this case.
      r.model = kClaudeAnswerModel;
      r.max_tokens = kAnswerMaxTokens;
      r.system = system;
      r.stream = stream;
      r.messages = build_claude_messages(history, images, text);
      // Serialising here ends the need for the views held by `r`: from now on only `out.body`
      // matters.
      out.body = to_json(r);
      out.http = claude_http_request(key, out.body);
      break;
    }
    case Provider::gemini: {
      GeminiRequest r;
      r.contents = build_gemini_contents(history, images, text);
      // Gemini takes the system text in a field of its own, and streaming is chosen by the URL
      // method below, not by a field in the body.
      r.system_instruction.parts.push_back(GeminiRequestPart::text_part(system));
      out.body = to_json(r);
      out.http = gemini_http_request(gemini_model(model), key,
                                     stream ? GeminiMethod::streamed : GeminiMethod::whole, out.body);
      break;
    }
    case Provider::openrouter: {
      ORRequest r;
      r.model = openrouter_model(model);
      r.stream = stream;
      r.max_tokens = kAnswerMaxTokens;
      // The system text goes in as the first message of the list, since this request has no
      // separate system field set.
      r.messages = build_openrouter_messages(system, history, images, text);
      out.body = to_json(r);
      out.http = openrouter_http_request(key, out.body);
      break;
    }
  }
  return out;
}

std::string_view provider_label(Provider provider) {
  switch (provider) {
    case Provider::claude: return "Claude";
    case Provider::gemini: return "Gemini";
    case Provider::openrouter: return "OpenRouter";
  }
  // Reached only by a value outside the enumerators, as the switch returns for all three
  // providers.
  return "";
}

// Reads the body of a 2xx reply as the answer stream, or collects the body of
// any other reply for the error text.
class StreamReceiver final : public HttpReplyReceiver {
public:
  StreamReceiver(Provider provider, std::string_view stream_id, EventSink& events)
      : parser(provider, stream_id, events) {}

  // Must run before on_body: `streaming` decides where the body goes and starts as false. For
  // example, 200 and 299 select the parser, while 304 or 429 select `error_body`.
  bool on_head(int code) override {
    status = code;
    streaming = code >= 200 && code <= 299;
    return true;
  }
  bool on_body(std::string_view piece) override {
    if (!streaming) {
      error_body.append(piece);
      return true;
    }
    // The parser reports a failure by returning false. The flag records that the parser was the
    // cause, and the false result is passed on to the HTTP client.
    if (!parser.feed(piece)) {
      stream_failed = true;
      return false;
    }
    return true;
  }

  // Read by ask_ai_stream after the transfer: `full_text()` on success, `error_message()` when
  // `stream_failed` is set.
  AnswerStreamParser parser;
  // Stays 0 if no reply head arrives.
  int status = 0;
  bool streaming = false;
  bool stream_failed = false;
  std::string error_body;
};

// The whole-answer reading shared by ask_ai and ai_edit_selection.
Result<std::string> send_for_whole_answer(Provider provider, const HttpRequest& request, SharedHttpClient& http) {
  auto outcome = http.post(request);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    // Only the request stage gives "Request failed"; a failure at another stage is worded as a
    // parse failure, the same prefix used for a body that cannot be decoded.
    if (failure->stage == HttpStage::request) return Result<std::string>::err("Request failed: " + failure->description);
    return Result<std::string>::err("Parse failed: " + failure->description);
  }
  const std::string& body = std::get<HttpResponse>(outcome).body;
  const std::string parse_failed = "Parse failed: " + std::string(kHttpDecodeFailure);
  const std::string label(provider_label(provider));
  const std::string no_text = "No text in " + label + " response";
  switch (provider) {
    case Provider::claude: {
      auto reply = read_claude_response(body);
      if (!reply) return Result<std::string>::err(parse_failed);
      if (reply->error) return Result<std::string>::err("Claude API error: " + reply->error->message);
      // Blocks of other kinds may precede the text, so the first text block is looked up instead
      // of taking the front one.
      const ClaudeContentBlock* block = first_text_block(reply->content);
      if (!block || !block->text) return Result<std::string>::err(no_text);
      return std::move(*block->text);
    }
    case Provider::gemini: {
      auto reply = read_gemini_response(body);
      if (!reply) return Result<std::string>::err(parse_failed);
      if (reply->error) return Result<std::string>::err("Gemini API error: " + reply->error->message);
      // Each level is tested before `front()` is called, because that is undefined on an empty
      // vector. Only the first part of the first candidate is used; text in later parts is not
      // joined on.
      if (!reply->candidates || reply->candidates->empty()) return Result<std::string>::err(no_text);
      auto& parts = reply->candidates->front().content.parts;
      if (parts.empty() || !parts.front().text) return Result<std::string>::err(no_text);
      return std::move(*parts.front().text);
    }
    case Provider::openrouter: {
      auto reply = read_or_response(body);
      if (!reply) return Result<std::string>::err(parse_failed);
      if (reply->error) return Result<std::string>::err("OpenRouter API error: " + reply->error->message);
      if (!reply->choices || reply->choices->empty()) return Result<std::string>::err(no_text);
      auto& message = reply->choices->front().message;
      // Both the message and its content are optional, so a choice without either one ends as "No
      // text in OpenRouter response".
      if (!message || !message->content) return Result<std::string>::err(no_text);
      return std::move(*message->content);
    }
  }
  return Result<std::string>::err(no_text);
}

}  // namespace

Status ask_ai_stream(std::string stream_id, Provider provider, std::string api_key,
                     std::vector<std::string> images_b64, std::string question,
                     std::optional<std::vector<HistoryMessage>> history, std::optional<std::string> model,
                     std::optional<std::string> system_prompt, SharedHttpClient& http, EventSink& events,
                     const PromptEnvironment& prompt_env) {
  // Sent before any work that can fail, so an end or error event from the code below always has a
  // start event ahead of it.
  events.emit("ai-stream-start", stream_start_payload(stream_id));
  auto fail = [&](std::string message) {
    // The payload is built before `message` is moved into the returned status, so the event and
    // the caller get the same text.
    events.emit("ai-stream-error", stream_error_payload(stream_id, message));
    return Status::err(std::move(message));
  };

  const std::vector<HistoryMessage> turns = history ? std::move(*history) : std::vector<HistoryMessage>{};
  // A caller's own prompt goes through the same finalising step as the built-in one. The result is
  // a named local because the request structures view it.
  const std::string system =
      finalize_system_prompt(prompt_env, system_prompt ? std::string_view(*system_prompt) : kBuiltInSystemPrompt);
  // Filtering comes before the text is chosen. With a blank question and images {"  "}, the list
  // becomes empty, so the text is "Please continue." and not an empty turn.
  const std::vector<std::string_view> images = collect_nonblank_images(images_b64);
  const std::string_view text = current_turn_text(question, images);
  PreparedRequest request = answer_request(provider, api_key, system, turns, images, text, model, true);
  // Sets the body again from the string that now lives in this frame. A view of the local string
  // inside answer_request could dangle after the return, since moving a short std::string copies
  // its characters to a new place.
  request.http.body = request.body;

  StreamReceiver receiver(provider, stream_id, events);
  std::optional<HttpFailure> failure = http.post_streaming(request.http, receiver);

  // The order of these checks picks the message: a request that failed outright, then a non-2xx
  // reply, then a parser failure, then a broken transfer. The end event is reached only when none
  // applies.
  if (failure && failure->stage == HttpStage::request) return fail("Request failed: " + failure->description);
  if (!receiver.streaming) {
    std::string body;
    // The body is converted after all pieces are joined, so a character split between two pieces
    // is still whole. If the transfer broke off, the partial body is dropped and only the status
    // is reported.
    if (!failure) append_utf8_lossy(body, receiver.error_body);
    return fail(std::string(provider_label(provider)) + " API error (" + http_status_text(receiver.status) +
                "): " + body);
  }
  // Tested before `failure`, so the parser's own message wins if stopping the transfer is also
  // reported as a failure.
  if (receiver.stream_failed) return fail(receiver.parser.error_message());
  if (failure) return fail("Stream read error: " + failure->description);
  events.emit("ai-stream-end", stream_end_payload(stream_id, receiver.parser.full_text()));
  return ok_status();
}

Result<std::string> ask_ai(Provider provider, std::string api_key, std::vector<std::string> images_b64,
                           std::string question, std::optional<std::vector<HistoryMessage>> history,
                           std::optional<std::string> model, SharedHttpClient& http,
                           const PromptEnvironment& prompt_env) {
  const std::vector<HistoryMessage> turns = history ? std::move(*history) : std::vector<HistoryMessage>{};
  const std::vector<std::string_view> images = collect_nonblank_images(images_b64);
  const std::string_view text = current_turn_text(question, images);
  const std::string system = finalize_system_prompt(prompt_env, kBuiltInSystemPrompt);
  PreparedRequest request = answer_request(provider, api_key, system, turns, images, text, model, false);
  // Needed for the same reason as in ask_ai_stream: `request` has been returned by value since its
  // body was first set.
  request.http.body = request.body;
  return send_for_whole_answer(provider, request.http, http);
}

// Joins the sections in a fixed order: context, selection, instruction. The instruction comes last
// and nothing follows it.
std::string edit_selection_message(std::string_view selected_text, std::string_view instruction,
                                   const std::optional<std::string>& context) {
  std::string out;
  // Tests presence, not content: an empty context string still produces the heading.
  if (context) {
    out += "## Surrounding context (for reference only, do NOT include in output):\n";
    out += *context;
    out += "\n\n";
  }
  out += "## Selected text to edit:\n";
  out += selected_text;
  out += "\n\n## Instruction:\n";
  out += instruction;
  return out;
}

Result<std::string> ai_edit_selection(Provider provider, std::string api_key, std::string selected_text,
                                      std::string instruction, std::optional<std::string> context,
                                      std::optional<std::string> model, SharedHttpClient& http) {
  // Named so that it outlives the request parts below, which view it until to_json has run.
  const std::string message = edit_selection_message(selected_text, instruction, context);
  PreparedRequest out;
  switch (provider) {
    case Provider::claude: {
      ClaudeRequest r;
      r.model = kClaudeAnswerModel;
      r.max_tokens = kAnswerMaxTokens;
      // This prompt skips finalize_system_prompt, so a placeholder added to it would reach the
      // service unfilled.
      r.system = kEditSelectionPrompt;
      r.stream = false;
      r.messages.push_back(ClaudeRequestMessage{"user", std::vector{ClaudeRequestBlock::text_block(message)}});
      out.body = to_json(r);
      out.http = claude_http_request(api_key, out.body);
      break;
    }
    case Provider::gemini: {
      GeminiRequest r;
      r.contents.push_back(GeminiRequestContent{"user", {GeminiRequestPart::text_part(message)}});
      r.system_instruction.parts.push_back(GeminiRequestPart::text_part(kEditSelectionPrompt));
      out.body = to_json(r);
      out.http = gemini_http_request(gemini_model(model), api_key, GeminiMethod::whole, out.body);
      break;
    }
    case Provider::openrouter: {
      ORRequest r;
      r.model = openrouter_model(model);
      r.stream = false;
      r.max_tokens = kAnswerMaxTokens;
      r.messages.push_back(ORRequestMessage{"system", {ORRequestPart::text_part(kEditSelectionPrompt)}});
      r.messages.push_back(ORRequestMessage{"user", {ORRequestPart::text_part(message)}});
      out.body = to_json(r);
      out.http = openrouter_http_request(api_key, out.body);
      break;
    }
  }
  out.http.body = out.body;
  return send_for_whole_answer(provider, out.http, http);
}

}  // namespace zelu
