#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelu {

// The one answer a call receives: a resolved JSON value, or a rejection whose
// JSON value is a string holding the error text. `json` is compact JSON.
struct Answer {
  bool ok = false;
  std::string json;
  std::string error_text;  // a rejection's text (`json` is it as a JSON string)
};

Answer resolved_answer(std::string json);
Answer rejected_answer(std::string_view message);

// `answer` when a page can take it (platform::kMaxReplyBytes), else the
// rejection that says the answer of `command` is too large.
Answer bounded_answer(std::string_view command, Answer answer);

// The call's one-shot answer channel. The first answer is delivered through
// the callback (on whatever thread gives it); later answers are dropped.
// Dropping a responder that never answered delivers nothing.
class Responder {
public:
  using Callback = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Callback callback) : callback_(std::move(callback)) {}
  Responder(Responder&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    callback_ = std::exchange(other.callback_, nullptr);
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // True when this call delivered the answer.
  bool answer(Answer answer) {
    if (!callback_) return false;
    Callback callback = std::exchange(callback_, nullptr);
    callback(std::move(answer));
    return true;
  }
  bool used() const { return !callback_; }

private:
  Callback callback_;
};

// One invoke message from a web view: a command name, its named arguments
// and the responder. The shell may also deliver a raw byte payload instead of
// JSON arguments; no command accepts one.
struct InvokeMessage {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  bool byte_payload = false;
  // Arguments nested deeper than the readers go: every command refuses them.
  bool too_deep = false;
  Responder responder;
};

// A message from the page bridge, whose arguments arrive as JSON text. Text
// that is not JSON counts as a byte payload: no command can read arguments
// from it. Text nested deeper than jsonio::kMaxNesting is not read at all
// (`too_deep`).
InvokeMessage make_invoke_message(std::string command, std::string_view args_json, Responder responder);

// The bridge's own texts.
std::string command_not_found_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view cause);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string byte_payload_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view command);
std::string too_deep_text(std::string_view command);

}  // namespace zelu
