/*
 * Serialises both JSON flavours alike; the indent of -1 puts everything on one line without
 * padding.
 */
#include "lib/answer_json.h"

namespace zelu {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelu
