/*
 * Serialises the request structures of the three services to JSON and maps provider names to and
 * from their enum. Each to_json first adds up a rough size, then makes one forward pass with a
 * Writer that places the commas, and finally moves the finished string out. Nothing checks that
 * containers are balanced, so every begin call needs its matching end call.
 */
#include "commands/ask_ai/provider_requests.h"

#include "core/json_text.h"

namespace zelu {
namespace {

// Appends JSON with a single `first` flag and no stack. That is enough because closing a container
// sets the flag to false, which is right for the parent: it now holds at least one value.
class Writer {
public:
  explicit Writer(std::size_t reserve) { out.reserve(reserve); }

  // Writes `"name":` after a comma when needed.
  Writer& key(std::string_view name) {
    comma();
    out += '"';
    out += name;  // our own key names need no escaping
    out += "\":";
    first = false;
    return *this;
  }
  void begin_object() { comma(); out += '{'; first = true; }
  void end_object() { out += '}'; first = false; }
  void begin_array() { comma(); out += '['; first = true; }
  void end_array() { out += ']'; first = false; }
  void string(std::string_view text) { comma(); write_json_string(out, text); first = false; }
  void number(std::uint32_t n) { comma(); out += std::to_string(n); first = false; }
  void boolean(bool b) { comma(); out += b ? "true" : "false"; first = false; }

  std::string out;

private:
  // A value directly after a key, or the first in a container, needs no comma.
  void comma() {
    // For {"a":1,"b":2}, "a" follows '{' with `first` true, 1 follows a colon, and "b" follows 1
    // with `first` false, so only "b" gets a comma. Text that ends in a colon causes no confusion,
    // as its closing quote comes after it.
    if (!first && !out.empty() && out.back() != ':') out += ',';
  }
  bool first = true;
};

// The 16 bytes allow for quotes and punctuation. The total is only a reservation: heavy escaping
// makes the string grow further but does not change the output.
std::size_t estimate(std::string_view text) { return text.size() + 16; }

void write_gemini_parts(Writer& w, const std::vector<GeminiRequestPart>& parts) {
  w.begin_array();
  for (const auto& part : parts) {
    w.begin_object();
    if (auto text = std::get_if<std::string_view>(&part.value)) {
      w.key("text").string(*text);
    } else {
      const auto& data = std::get<GeminiInlineData>(part.value);
      w.key("inlineData");
      w.begin_object();
      w.key("mimeType").string(data.mime_type);
      w.key("data").string(data.data);
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::optional<Provider> provider_from_text(std::string_view text) {
  // Matching is exact and case-sensitive, so "Claude" gives nullopt. These names must agree with
  // those in provider_text.
  if (text == "claude") return Provider::claude;
  if (text == "gemini") return Provider::gemini;
  if (text == "openrouter") return Provider::openrouter;
  return std::nullopt;
}

std::string_view provider_text(Provider provider) {
  switch (provider) {
    case Provider::claude: return "claude";
    case Provider::gemini: return "gemini";
    case Provider::openrouter: return "openrouter";
  }
  return "claude";
}

ORRequestPart ORRequestPart::image_part(std::string_view base64) {
  ORRequestPart part;
  part.kind = Kind::image_url;
  // 22 is the length of the "data:image/png;base64," prefix; change both together. The URL is an
  // owned string, unlike the views in the other parts, because prefix and data must be contiguous.
  part.image_url.url.reserve(22 + base64.size());
  part.image_url.url = "data:image/png;base64,";
  part.image_url.url += base64;
  part.image_url.detail = "auto";
  return part;
}

std::string to_json(const ClaudeRequest& r) {
  std::size_t size = estimate(r.model) + estimate(r.system) + 128;
  for (const auto& m : r.messages) {
    if (auto blocks = std::get_if<std::vector<ClaudeRequestBlock>>(&m.content)) {
      for (const auto& b : *blocks) size += estimate(b.text) + estimate(b.source.data) + 64;
    } else {
      size += estimate(std::get<std::string_view>(m.content)) + 32;
    }
  }
  Writer w(size);
  w.begin_object();
  w.key("model").string(r.model);
  w.key("max_tokens").number(r.max_tokens);
  w.key("system").string(r.system);
  // Left out entirely when unset, which differs from writing false.
  if (r.stream) w.key("stream").boolean(*r.stream);
  w.key("messages");
  w.begin_array();
  for (const auto& m : r.messages) {
    w.begin_object();
    w.key("role").string(m.role);
    w.key("content");
    // Content has two forms: a plain string, or an array of typed blocks.
    if (auto text = std::get_if<std::string_view>(&m.content)) {
      w.string(*text);
    } else {
      w.begin_array();
      for (const auto& b : std::get<std::vector<ClaudeRequestBlock>>(m.content)) {
        w.begin_object();
        if (b.kind == ClaudeRequestBlock::Kind::text) {
          w.key("type").string("text");
          w.key("text").string(b.text);
        } else {
          w.key("type").string("image");
          w.key("source");
          w.begin_object();
          w.key("type").string(b.source.type);
          w.key("media_type").string(b.source.media_type);
          w.key("data").string(b.source.data);
          w.end_object();
        }
        w.end_object();
      }
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // `out` is a member, so a plain return would copy the whole body, including any base64 images.
  return std::move(w.out);
}

std::string to_json(const GeminiRequest& r) {
  std::size_t size = 128;
  auto add_parts = [&](const std::vector<GeminiRequestPart>& parts) {
    for (const auto& p : parts) {
      if (auto text = std::get_if<std::string_view>(&p.value)) size += estimate(*text) + 16;
      else size += estimate(std::get<GeminiInlineData>(p.value).data) + 48;
    }
  };
  // The comma operator puts both additions in the loop body, so the 32 bytes are added for each
  // content entry.
  for (const auto& c : r.contents) add_parts(c.parts), size += 32;
  add_parts(r.system_instruction.parts);
  Writer w(size);
  w.begin_object();
  w.key("contents");
  w.begin_array();
  for (const auto& c : r.contents) {
    w.begin_object();
    w.key("role").string(c.role);
    w.key("parts");
    write_gemini_parts(w, c.parts);
    w.end_object();
  }
  w.end_array();
  // Written even when there are no system parts, in which case "parts" is an empty array.
  w.key("systemInstruction");
  w.begin_object();
  w.key("parts");
  write_gemini_parts(w, r.system_instruction.parts);
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

std::string to_json(const ORRequest& r) {
  std::size_t size = estimate(r.model) + 128;
  // Both fields are counted for every part; the one its kind does not use adds little.
  for (const auto& m : r.messages)
    for (const auto& p : m.content) size += estimate(p.text) + estimate(p.image_url.url) + 64;
  Writer w(size);
  w.begin_object();
  w.key("model").string(r.model);
  w.key("stream").boolean(r.stream);
  w.key("messages");
  w.begin_array();
  for (const auto& m : r.messages) {
    w.begin_object();
    w.key("role").string(m.role);
    w.key("content");
    w.begin_array();
    for (const auto& p : m.content) {
      w.begin_object();
      if (p.kind == ORRequestPart::Kind::text) {
        w.key("type").string("text");
        w.key("text").string(p.text);
      } else {
        w.key("type").string("image_url");
        w.key("image_url");
        w.begin_object();
        w.key("url").string(p.image_url.url);
        if (p.image_url.detail) w.key("detail").string(*p.image_url.detail);
        w.end_object();
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  // Optional, so the key is missing when no limit is set; "stream" above is always written.
  if (r.max_tokens) w.key("max_tokens").number(*r.max_tokens);
  w.end_object();
  return std::move(w.out);
}

}  // namespace zelu
