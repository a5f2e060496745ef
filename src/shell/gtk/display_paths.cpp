// The monitors' own names on X11: every output of XRandR that drives a CRTC, with the CRTC's
// position and the monitor-name descriptor of the output's EDID.
#include <memory>

#include "shell/edid.hpp"
#include "shell/gtk/display_paths.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/x_error_trap.hpp"

// Xlib defines `Status` as a macro; it comes after every header that uses the name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace veyrola::shell::gtk {
namespace {

std::optional<std::string> output_name(Display* display, RROutput output) {
  Atom edid_atom = XInternAtom(display, "EDID", True);
  if (edid_atom == None) return std::nullopt;
  unsigned char* data = nullptr;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  Atom type = None;
  int rc = XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type, &format,
                                &items, &remaining, &data);
  std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, XFree);
  if (rc != Success || !data || format != 8) return std::nullopt;
  return edid_monitor_name(std::span<const std::uint8_t>(data, items));
}

}  // namespace

std::vector<DisplayPath> read_display_paths(GdkDisplay* gdk_display, _XRRScreenResources* resources) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  // Outputs and CRTCs can vanish between two requests (a monitor unplugged); a request that fails
  // then leaves its path out or without a name, as a failed query does.
  XErrorTrap trap(gdk_display);
  std::vector<DisplayPath> paths;
  for (int i = 0; i < resources->noutput; ++i) {
    RROutput output = resources->outputs[i];
    std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(XRRGetOutputInfo(display, resources, output),
                                                                       XRRFreeOutputInfo);
    // Only outputs that show something are active paths.
    if (!info || info->connection != RR_Connected || info->crtc == None) continue;
    DisplayPath path;
    path.target_id = static_cast<std::uint32_t>(output);
    int crtc_index = -1;
    for (int c = 0; c < resources->ncrtc; ++c)
      if (resources->crtcs[c] == info->crtc) crtc_index = c;
    path.source_mode_index = crtc_index;
    if (crtc_index >= 0) {
      std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(XRRGetCrtcInfo(display, resources, info->crtc),
                                                                     XRRFreeCrtcInfo);
      if (crtc && crtc->mode != None) path.source_position = PhysicalPosition{crtc->x, crtc->y};
    }
    if (path.source_position) path.name = output_name(display, output);
    paths.push_back(std::move(path));
  }
  (void)trap.check();  // the failed requests above already left their paths out
  return paths;
}

Result<std::vector<DisplayPath>> GtkShellApp::display_paths() {
  return invoke_sync([]() -> Result<std::vector<DisplayPath>> {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return fail("no X11 display");
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return fail("XRandR is not available");
    XErrorTrap trap(gdk_display);
    std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)), XRRFreeScreenResources);
    if (trap.check() != 0 || !resources) return fail("XRandR screen resources unavailable");
    return read_display_paths(gdk_display, resources.get());
  });
}

}  // namespace veyrola::shell::gtk
