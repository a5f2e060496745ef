#pragma once
// How the web views draw. WebKit composites pages with GL by default; where the GL driver itself
// renders on the CPU (no hardware driver: llvmpipe, softpipe, swrast), that compositing costs
// several cores for a page that merely animates, so opaque views then paint without GL. A view with
// a clear background keeps the engine's default all the same: painting without GL, the engine
// blends each update onto the picture it keeps, so over clear areas whatever moves leaves a trail
// (a sticker dragging its shadow across the screen). With a hardware driver the default stays.
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

// True for the GL renderer names of CPU rasterisers.
bool is_software_renderer(std::string_view gl_renderer);

// The GL renderer name that EGL on the program's display gives, or none when no GL context can
// be made there. Probed once per process (the driver does not change while the program runs).
const std::optional<std::string>& gl_renderer();

// Applies the choice to a web view's settings: no GL compositing for an opaque view when GL is
// missing or runs in software, the engine's default otherwise.
void choose_rendering_path(WebKitSettings* settings, bool transparent);

}  // namespace veyrola::shell::gtk
