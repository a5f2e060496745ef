#pragma once
// The monitors' own names on X11, read from XRandR (display_paths.cpp).
#include <vector>

#include <gdk/gdk.h>

#include "shell/app.hpp"

struct _XRRScreenResources;  // Xlib's, kept out of this header for its macros

namespace veyrola::shell::gtk {

// The active paths among the outputs of `resources`. Main thread. Outputs that vanished since
// `resources` was read are left out; it never fails.
std::vector<DisplayPath> read_display_paths(GdkDisplay* display, _XRRScreenResources* resources);

}  // namespace veyrola::shell::gtk
