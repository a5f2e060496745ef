// Global shortcuts on X11: a passive key grab on the root window per combination (with the Lock
// and NumLock variants, so the shortcut works whatever their state), and a filter on the root
// window that turns the grabbed key events into pressed/released calls on the main thread.
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "shell/accelerator.hpp"
#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace veyrola::shell::gtk {
namespace {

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

  std::vector<unsigned> lock_variants() const { return {0u, LockMask, numlock_, numlock_ | LockMask}; }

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
      if (hit->down) return GDK_FILTER_REMOVE;  // auto-repeat of a held combination
      hit->down = true;
      self->app_.user_action().note(key.time);  // a window the press brings forward answers it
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
  GdkWindow* root_ = nullptr;
  unsigned numlock_ = Mod2Mask;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  std::vector<std::shared_ptr<Grab>> grabs_;  // main thread only
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut(GtkShellApp& app) { return std::make_unique<X11GlobalShortcut>(app); }

}  // namespace veyrola::shell::gtk
