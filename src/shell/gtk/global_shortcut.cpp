// Global shortcuts on X11: a passive key grab on the root window per combination (with the Lock
// and NumLock variants, so the shortcut works whatever their state), and a filter on the root
// window that turns the grabbed key events into pressed/released calls on the main thread.
// A combination counts as registered only when its presses will reach us: a grab the server
// refuses, or one that another client's XInput2 grab shadows, is an error. A press of a held
// combination is an auto-repeat only while its key has not been let go since, wherever the server
// delivered that release.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glib-unix.h>

#include <fmt/format.h>

#include "shell/accelerator.hpp"
#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/x_error_trap.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace veyrola::shell::gtk {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// When each key was let go lately, by the server's clock. A grabbed press holds the keyboard only
// until its own key goes up, so the release of a second grabbed key pressed meanwhile (keys rolled
// from one to the next) goes to whoever has the focus, never to us. XInput2 raw events reach every
// client that asks for them, whatever grab or focus holds the keyboard; a connection of its own
// keeps that selection apart from GDK's.
class KeyReleases {
 public:
  // Nothing when the server has no XInput2 2.1 (raw events regardless of grabs).
  static std::unique_ptr<KeyReleases> watch(Display* like) {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(DisplayString(like)));
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!display || !XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success || (major == 2 && minor < 1))
      return nullptr;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
    XSync(display.get(), False);
    return std::unique_ptr<KeyReleases>(new KeyReleases(std::move(display), opcode));
  }
  ~KeyReleases() { g_source_remove(source_); }
  KeyReleases(const KeyReleases&) = delete;
  KeyReleases& operator=(const KeyReleases&) = delete;

  // Whether `code` went up between `since` and `until` (both included). Events are read late
  // when the main loop was busy, so a release after `until` may be known already: it does not
  // count, and the few releases before it are kept for that reason.
  bool released_between(KeyCode code, Time since, Time until) {
    XSync(display_.get(), False);
    read_all();
    // The server's clock wraps after 49 days: compare by differences.
    auto at_or_after = [](Time a, Time b) { return static_cast<std::int32_t>(a - b) >= 0; };
    for (Time at : released_[code])
      if (at != 0 && at_or_after(at, since) && at_or_after(until, at)) return true;
    return false;
  }

 private:
  KeyReleases(std::unique_ptr<Display, DisplayClose> display, int opcode)
      : display_(std::move(display)), opcode_(opcode) {
    // Read as they come, so that the server never holds a backlog of every key the user types.
    source_ = g_unix_fd_add(ConnectionNumber(display_.get()), G_IO_IN, &KeyReleases::readable, this);
  }

  static gboolean readable(gint, GIOCondition, gpointer data) {
    static_cast<KeyReleases*>(data)->read_all();
    return G_SOURCE_CONTINUE;
  }

  void read_all() {
    Display* d = display_.get();
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      XGenericEventCookie* cookie = &e.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(d, cookie)) continue;
      if (cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (raw->detail >= 0 && raw->detail < static_cast<int>(released_.size())) {
          auto& times = released_[raw->detail];
          std::rotate(times.rbegin(), times.rbegin() + 1, times.rend());  // newest first, oldest dropped
          times.front() = raw->time;
        }
      }
      XFreeEventData(d, cookie);
    }
  }

  std::unique_ptr<Display, DisplayClose> display_;
  int opcode_;
  guint source_ = 0;
  std::array<std::array<Time, 8>, 256> released_{};  // per key code, the latest releases
};

class X11GlobalShortcut final : public GlobalShortcut {
 public:
  explicit X11GlobalShortcut(GtkShellApp& app) : app_(app) {}
  ~X11GlobalShortcut() override {
    if (root_) gdk_window_remove_filter(root_, &X11GlobalShortcut::filter, this);
  }

  Status unregister_all() override {
    return invoke_sync([this]() -> Status {
      if (auto ready = prepare(); !ready) return ready;
      for (const auto& g : grabs_) ungrab(g->keycode, g->modifiers);
      grabs_.clear();
      XSync(xdisplay_, False);  // once this answers, the keys reach whoever has the focus
      return {};
    });
  }

  Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return fail(parsed.error());
    return invoke_sync([&]() -> Status {
      if (auto ready = prepare(); !ready) return ready;
      KeySym sym = XStringToKeysym(parsed->keysym.c_str());
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay_, sym);
      if (code == 0)
        return fail(fmt::format("`{}` cannot be registered: the key is not on this keyboard", accelerator));
      unsigned mods = x_modifiers(parsed->modifiers);
      for (const auto& g : grabs_)
        if (g->keycode == code && g->modifiers == mods)
          return fail(fmt::format("`{}` cannot be registered: it is already registered as `{}`", accelerator,
                                  g->accelerator));
      if (held_through_xi2(code, mods))
        return fail(fmt::format("`{}` cannot be registered: another application has grabbed it", accelerator));

      gdk_x11_display_error_trap_push(display_);
      for (unsigned extra : lock_variants())
        XGrabKey(xdisplay_, code, mods | extra, root_xid_, False, GrabModeAsync, GrabModeAsync);
      int error = gdk_x11_display_error_trap_pop(display_);  // syncs, so every grab is answered
      if (error != 0) {
        ungrab(code, mods);
        if (error == BadAccess)
          return fail(fmt::format("`{}` cannot be registered: another application has grabbed it", accelerator));
        return fail(fmt::format("`{}` cannot be registered: X error {}", accelerator, error));
      }
      grabs_.push_back(std::make_shared<Grab>(Grab{std::string(accelerator), code, mods, std::move(handler)}));
      return {};
    });
  }

 private:
  struct Grab {
    std::string accelerator;
    KeyCode keycode;
    unsigned modifiers;
    ShortcutHandler handler;
    bool down = false;
    Time down_since = 0;  // the server time of the press that set `down`
  };

  // Main thread: binds to the display on first use.
  Status prepare() {
    if (root_) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("global shortcuts need an X11 display");
    display_ = display;
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
    root_xid_ = DefaultRootWindow(xdisplay_);
    read_modifier_map();
    // GDK has announced XInput2 on this connection when its keyboard is an XInput2 device.
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    if (keyboard && GDK_IS_X11_DEVICE_XI2(keyboard)) xi_keyboard_ = gdk_x11_device_get_id(keyboard);
    releases_ = KeyReleases::watch(xdisplay_);
    // Held keys then repeat as presses without releases in between, so a repeat is recognisable.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_add_filter(root_, &X11GlobalShortcut::filter, this);
    return {};
  }

  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(xdisplay_);
    if (!map) return;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
        if (!code) continue;
        KeySym sym = XkbKeycodeToKeysym(xdisplay_, code, 0, 0);
        unsigned bit = 1u << mod;
        if (sym == XK_Num_Lock) numlock_ = bit;
        else if ((sym == XK_Alt_L || sym == XK_Alt_R) && mod >= Mod1MapIndex) alt_ = bit;
        else if ((sym == XK_Super_L || sym == XK_Super_R) && mod >= Mod1MapIndex) super_ = bit;
      }
    }
    XFreeModifiermap(map);
  }

  unsigned x_modifiers(std::uint8_t mods) const {
    unsigned out = 0;
    if (mods & kShift) out |= ShiftMask;
    if (mods & kControl) out |= ControlMask;
    if (mods & kAlt) out |= alt_;
    if (mods & kSuper) out |= super_;
    return out;
  }

  // Whether the held combination's key went up between its press and `now`, its release delivered
  // elsewhere.
  bool released_since(const Grab& g, Time now) {
    return releases_ && releases_->released_between(g.keycode, g.down_since, now);
  }

  std::vector<unsigned> lock_variants() const { return {0u, LockMask, numlock_, numlock_ | LockMask}; }

  // Whether another client holds the combination with an XInput2 passive grab (GNOME's window
  // manager keeps its shortcuts that way). The server lets a core grab sit beside such a grab and
  // then gives every press to the other client; an XInput2 grab of our own is refused instead,
  // so a short-lived one tells.
  bool held_through_xi2(KeyCode code, unsigned mods) {
    if (xi_keyboard_ < 0) return false;
    std::vector<XIGrabModifiers> variants;
    for (unsigned extra : lock_variants()) variants.push_back({static_cast<int>(mods | extra), 0});
    std::vector<XIGrabModifiers> ours = variants;  // the grab call rewrites `variants`
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{xi_keyboard_, sizeof bits, bits};
    XErrorTrap trap(display_);
    int refused = XIGrabKeycode(xdisplay_, xi_keyboard_, code, root_xid_, XIGrabModeAsync, XIGrabModeAsync, False,
                                &mask, static_cast<int>(variants.size()), variants.data());
    XIUngrabKeycode(xdisplay_, xi_keyboard_, code, root_xid_, static_cast<int>(ours.size()), ours.data());
    return refused > 0;
  }

  void ungrab(KeyCode code, unsigned mods) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned extra : lock_variants()) XUngrabKey(xdisplay_, code, mods | extra, root_xid_);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* gdk_xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcut*>(data);
    auto* xe = static_cast<XEvent*>(gdk_xevent);
    if (xe->type != KeyPress && xe->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const auto& key = xe->xkey;
    std::shared_ptr<Grab> hit;
    if (xe->type == KeyPress) {
      unsigned state = key.state & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
                       ~(LockMask | self->numlock_);
      for (const auto& g : self->grabs_)
        if (g->keycode == key.keycode && g->modifiers == state) hit = g;
      if (!hit) return GDK_FILTER_CONTINUE;
      if (hit->down && !self->released_since(*hit, key.time)) return GDK_FILTER_REMOVE;  // auto-repeat
      hit->down = true;
      self->app_.user_action().note(key.time);  // a window the press brings forward answers it
      hit->down_since = key.time;
      hit->handler(self->app_, hit->accelerator, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // Modifiers may be let go first, so a release matches the held key by its code alone.
    for (const auto& g : self->grabs_)
      if (g->keycode == key.keycode && g->down) hit = g;
    if (!hit) return GDK_FILTER_CONTINUE;
    hit->down = false;
    // KWin counts the release as the user's latest input in the window that has the focus.
    self->app_.user_action().note(key.time);
    hit->handler(self->app_, hit->accelerator, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }

  GtkShellApp& app_;
  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  ::Window root_xid_ = 0;
  int xi_keyboard_ = -1;  // the master keyboard's XInput2 id; -1: no XInput2 on this connection
  GdkWindow* root_ = nullptr;
  unsigned numlock_ = Mod2Mask;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  std::vector<std::shared_ptr<Grab>> grabs_;  // main thread only
  std::unique_ptr<KeyReleases> releases_;     // none without XInput2 2.1
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_x11_global_shortcut(GtkShellApp& app) {
  return std::make_unique<X11GlobalShortcut>(app);
}

}  // namespace veyrola::shell::gtk
