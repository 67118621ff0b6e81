#include "core/uuid.h"

#include <uuid/uuid.h>

namespace zelu {

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);  // getrandom() / /dev/urandom; sets version 4 and the variant
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace zelu
