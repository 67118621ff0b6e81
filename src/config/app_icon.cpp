#include "config/app_icon.h"

namespace zelu::config {
namespace {
// Computed by the compiler; lies in the program's read-only data.
constexpr std::array<std::uint8_t, kIconBytes> kIconPixels = icon_art::render_icon();
}  // namespace

IconImage default_window_icon() { return IconImage{kIconPixels.data(), kIconSize, kIconSize}; }

}  // namespace zelu::config
