#include "config/app_icon.h"

namespace zelu::config {

// Generated from icons/32x32.png (zelu_icon_pack); lies in read-only data.
extern const std::uint8_t kDefaultWindowIconPixels[kIconBytes];

IconImage default_window_icon() { return IconImage{kDefaultWindowIconPixels, kIconSize, kIconSize}; }

}  // namespace zelu::config
