#pragma once

#include <string>
#include <string_view>

namespace zelu {

// Where the native side sends its events ("reload-notes", "ai-stream-chunk",
// ...). The payload is compact JSON text. Emitting only queues the event for
// delivery to every window; it never runs a listener inside the call, and a
// failed delivery is ignored.
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zelu
