// The rendering path of the web views: the GL probe and the choice it leads to (see the header).
#include "shell/gtk/render_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>

#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The renderer's name from a GL ES context on a 1×1 off-screen surface of an initialised display.
std::optional<std::string> renderer_of(EGLDisplay display) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (!eglChooseConfig(display, config_attribs, &config, 1, &found) || found < 1) return std::nullopt;
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attribs);
  std::optional<std::string> name;
  if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
    if (const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = r;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  eglDestroyContext(display, context);
  return name;
}

// The X display's GL renderer, read on a connection of the probe's own: the choice is made before
// GTK opens its display. The connection and its EGL display stay open for the life of the process:
// with them torn down (eglTerminate, XCloseDisplay) GTK's own connection, opened right after, was
// refused now and then, and the program ended before it could log anything.
std::optional<std::string> probe_gl_renderer() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return std::nullopt;
  std::optional<std::string> name;
  EGLDisplay display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) name = renderer_of(display);
  return name;
}

bool gl_in_hardware() {
  const auto& renderer = gl_renderer();
  return renderer && !is_software_renderer(*renderer);
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                                "swiftshader"};
  const std::string name = lower(gl_renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(), [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

const std::optional<std::string>& gl_renderer() {
  static const std::optional<std::string> name = [] {
    auto probed = probe_gl_renderer();
    const bool gl = probed && !is_software_renderer(*probed);
    log::info(log::target::shell, "rendering: GL renderer '{}': {}", probed.value_or("none"),
              gl ? "GL compositing" : "opaque views paint without GL compositing, windows paint in memory");
    return probed;
  }();
  return name;
}

bool init_gtk_on_rendering_path(int* argc, char*** argv) {
  // (A choice the user made in the environment stands.)
  const bool software = !gl_in_hardware();
  // Read by each web process as it starts, so it stays set for the program's life.
  if (software) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  const bool in_memory = software && !std::getenv("GDK_RENDERING");
  if (in_memory) setenv("GDK_RENDERING", "image", 1);
  const bool opened = gtk_init_check(argc, argv);
  // Read once as GDK starts; programs started from here (a browser) keep their own default.
  if (in_memory) unsetenv("GDK_RENDERING");
  return opened;
}

void choose_rendering_path(WebKitSettings* settings, bool transparent) {
  if (transparent) return;
  if (!gl_in_hardware())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace veyrola::shell::gtk
