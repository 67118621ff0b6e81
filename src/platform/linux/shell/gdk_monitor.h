#pragma once

#include "platform/window.h"

typedef struct _GdkMonitor GdkMonitor;

namespace zelu::platform::linux_shell {

// A monitor's whole area in physical desktop pixels, with its scale.
Monitor to_monitor(GdkMonitor* monitor);

}  // namespace zelu::platform::linux_shell
