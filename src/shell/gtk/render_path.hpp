#pragma once
// How the web views draw. WebKit composites pages with GL by default; where the GL driver itself
// renders on the CPU (no hardware driver: llvmpipe, softpipe, swrast), that compositing costs
// several cores for a page that merely animates, so opaque views then paint without GL.
//
// A view with a clear background keeps the engine's GL compositing all the same. Painting without
// it, this engine (WebKitGTK 2.50) copies each update into the picture it keeps for the view with
// its Skia bitmap painter, which ignores the copy mode asked for and blends the update over the old
// picture instead: a pixel's cover can only grow, so wherever a sticker has been stays drawn (a
// trail) until the view changes size. No setting or environment variable of the engine avoids
// that picture other than GL compositing.
//
// The engine's option to composite only the area that changed in each frame (off by default)
// would take a third off that cost for moving stickers, but it loses what does not move: the page's
// still parts and the program's on-screen text are gone from the screen after the first frames.
//
// With GL compositing the engine also paints each layer's content with GL by default; on a CPU
// rasteriser every new kind of drawing (a blurred shadow, a rounded box of text) first has its GL
// programs compiled, and the program's on-screen text took about a second to appear the first time
// (after the 0.75 s that F9's "OVERLAY DISABLED" stays up). There the web processes paint layers on
// the CPU instead (the engine's WEBKIT_SKIA_ENABLE_CPU_RENDERING), which shows the same text in
// about 0.15 s at the same cost for moving stickers; GL still composites.
//
// GL compositing hands each frame of the whole view to the program's process as a picture in
// memory. GDK's default on X11 keeps each window's paint buffer in the X server: every frame is
// then uploaded into a fresh server-side buffer of the window's size, flipped and blended there,
// and copied to the window, which on software GL leaves the X server busy and the stickers at a
// few frames a second. So where GL is software or missing, GDK keeps the paint buffers in the
// program's memory (its "image" rendering) and each frame reaches the X server once. With a
// hardware driver the defaults stay: there the engine's frames are GL textures, which GDK draws
// with GL into its own buffers.
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

// True for the GL renderer names of CPU rasterisers.
bool is_software_renderer(std::string_view gl_renderer);

// The GL renderer name that EGL on the program's X display gives, or none when no GL context can
// be made there. Probed once per process (the driver does not change while the program runs).
const std::optional<std::string>& gl_renderer();

// gtk_init_check on this machine's rendering path: GDK's paint buffers in memory and layers painted
// on the CPU where GL is software or missing (unless the environment already chose). Before
// anything else of GTK.
bool init_gtk_on_rendering_path(int* argc, char*** argv);

// Applies the choice to a web view's settings: no GL compositing for an opaque view when GL is
// missing or runs in software, the engine's default otherwise.
void choose_rendering_path(WebKitSettings* settings, bool transparent);

}  // namespace veyrola::shell::gtk
