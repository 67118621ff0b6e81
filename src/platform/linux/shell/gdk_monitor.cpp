/*
 * Converts GDK's logical monitor geometry to physical pixels, so 1920 by 1080 at scale 2 becomes
 * 3840 by 2160.
 */
#include "platform/linux/shell/gdk_monitor.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace zelu::platform::linux_shell {

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{g.x * s, g.y * s, uint32_t(std::max(0, g.width * s)),
                 uint32_t(std::max(0, g.height * s)), double(s)};
}

}  // namespace zelu::platform::linux_shell
