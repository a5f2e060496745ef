// Pointer and keyboard input injected at a Wayland compositor, as a user's mouse and keyboard would
// give it: every client (native Wayland windows and XWayland alike) sees it as real input.
//   wlr     sway and other wlroots compositors: a virtual pointer and a virtual keyboard with a
//           standard US keymap (the keymap XWayland's key grabs were made against).
//   kde     kwin_wayland: its fake-input protocol (kwin must run with its permission checks off).
//   mutter  mutter: a session of its remote-desktop D-Bus service.
// Usage: wl_input BACKEND STEP…, each step one of
//   move X Y      the pointer to X, Y in layout pixels (of a layout --extent W H big, 1920 1080 unless said)
//   click         a left click where the pointer is
//   key A+B+C     presses the keys (xkb keysym names, such as Control_L+Alt_L+Up or F11), holds them
//                 0.2 s, releases them in reverse order
//   wait S        waits S seconds
//   plugged       prints "plugged in" and keeps the devices until stopped: a wlroots seat then
//                 always has a keyboard and a pointer, as a machine with a real keyboard and mouse
//                 does. (Without one, the seat loses both as each run of this tool ends, and a
//                 client that binds its keyboard again when the next one appears, XWayland among
//                 them, can take a key sent meanwhile as one already held and never deliver it.)
// Exits 0 once every step was sent and the compositor answered a round trip after it.
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "wl_input: %s\n", why.c_str());
  std::exit(1);
}

// The protocol interfaces this tool speaks, written out as libwayland wants them (requests only:
// none of them has events this tool listens to).
const wl_interface* kNone[8] = {};
extern const wl_interface wlr_pointer_interface;
extern const wl_interface wlr_keyboard_interface;
const wl_interface* kPointerCreate[] = {&wl_seat_interface, &wlr_pointer_interface};
const wl_interface* kKeyboardCreate[] = {&wl_seat_interface, &wlr_keyboard_interface};

const wl_message kPointerManagerRequests[] = {{"create_virtual_pointer", "?on", kPointerCreate},
                                              {"destroy", "", kNone}};
const wl_interface wlr_pointer_manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 2,
                                                    kPointerManagerRequests, 0, nullptr};
const wl_message kPointerRequests[] = {{"motion", "uff", kNone},          {"motion_absolute", "uuuuu", kNone},
                                       {"button", "uuu", kNone},          {"axis", "uuf", kNone},
                                       {"frame", "", kNone},              {"axis_source", "u", kNone},
                                       {"axis_stop", "uu", kNone},        {"axis_discrete", "uufi", kNone},
                                       {"destroy", "", kNone}};
const wl_interface wlr_pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};
enum { kPointerMotionAbsolute = 1, kPointerButton = 2, kPointerFrame = 4 };

const wl_message kKeyboardManagerRequests[] = {{"create_virtual_keyboard", "on", kKeyboardCreate}};
const wl_interface wlr_keyboard_manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                     kKeyboardManagerRequests, 0, nullptr};
const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNone}, {"key", "uuu", kNone}, {"modifiers", "uuuu", kNone}, {"destroy", "", kNone}};
const wl_interface wlr_keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4, kKeyboardRequests, 0, nullptr};
enum { kKeyboardKeymap = 0, kKeyboardKey = 1, kKeyboardModifiers = 2 };

const wl_message kFakeInputRequests[] = {
    {"authenticate", "ss", kNone},       {"pointer_motion", "ff", kNone},  {"button", "uu", kNone},
    {"axis", "uf", kNone},               {"touch_down", "uff", kNone},     {"touch_motion", "uff", kNone},
    {"touch_up", "u", kNone},            {"touch_cancel", "", kNone},      {"touch_frame", "", kNone},
    {"pointer_motion_absolute", "2ff", kNone}, {"keyboard_key", "4uu", kNone}};
const wl_interface fake_input_interface = {"org_kde_kwin_fake_input", 4, 11, kFakeInputRequests, 0, nullptr};
enum { kFakeAuthenticate = 0, kFakeButton = 2, kFakeMotionAbsolute = 9, kFakeKey = 10 };

// A standard US keymap: the keysym names of the steps become evdev key codes through it.
struct Keymap {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  Keymap() {
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) die("no US keymap (xkb-data missing?)");
    state = xkb_state_new(keymap);
  }
  // The evdev code of the first key whose first level gives the keysym.
  uint32_t evdev_code(const std::string& name) const {
    xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (sym == XKB_KEY_NoSymbol) die("unknown key name: " + name);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) > 0 && syms[0] == sym) return code - 8;
    }
    die("no key gives " + name);
  }
};

std::vector<std::string> split_keys(const std::string& combo) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t plus; (plus = combo.find('+', start)) != std::string::npos; start = plus + 1)
    keys.push_back(combo.substr(start, plus - start));
  keys.push_back(combo.substr(start));
  return keys;
}

uint32_t now_ms() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void hold(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// What each backend does for the steps.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual void move(int x, int y) = 0;
  virtual void button(bool pressed) = 0;
  virtual void key(uint32_t evdev_code, bool pressed) = 0;
  virtual void flush() = 0;
  int extent_w = 1920, extent_h = 1080;
  Keymap keys;
};

struct Globals {
  wl_seat* seat = nullptr;
  void* pointer_manager = nullptr;
  void* keyboard_manager = nullptr;
  void* fake_input = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  const std::string iface = interface;
  if (iface == "wl_seat" && !g->seat)
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (iface == wlr_pointer_manager_interface.name)
    g->pointer_manager = wl_registry_bind(registry, name, &wlr_pointer_manager_interface, 1);
  else if (iface == wlr_keyboard_manager_interface.name)
    g->keyboard_manager = wl_registry_bind(registry, name, &wlr_keyboard_manager_interface, 1);
  else if (iface == fake_input_interface.name && version >= 4)
    g->fake_input = wl_registry_bind(registry, name, &fake_input_interface, 4);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

class WaylandInjector : public Injector {
 public:
  explicit WaylandInjector(bool kde) : kde_(kde) {
    display_ = wl_display_connect(nullptr);
    if (!display_) die("cannot connect to the Wayland display");
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, &g_);
    wl_display_roundtrip(display_);
    if (kde_) {
      if (!g_.fake_input) die("the compositor offers no fake input (version 4)");
      wl_proxy_marshal(static_cast<wl_proxy*>(g_.fake_input), kFakeAuthenticate, "wl_input", "test input");
    } else {
      if (!g_.seat || !g_.pointer_manager || !g_.keyboard_manager) die("the compositor offers no virtual input");
      pointer_ = wl_proxy_marshal_constructor(static_cast<wl_proxy*>(g_.pointer_manager), 0, &wlr_pointer_interface,
                                              g_.seat, nullptr);
      keyboard_ = wl_proxy_marshal_constructor(static_cast<wl_proxy*>(g_.keyboard_manager), 0,
                                               &wlr_keyboard_interface, g_.seat, nullptr);
      send_keymap();
    }
    flush();
  }
  void move(int x, int y) override {
    if (kde_) {
      wl_proxy_marshal(static_cast<wl_proxy*>(g_.fake_input), kFakeMotionAbsolute, wl_fixed_from_int(x),
                       wl_fixed_from_int(y));
      return;
    }
    wl_proxy_marshal(pointer_, kPointerMotionAbsolute, now_ms(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                     static_cast<uint32_t>(extent_w), static_cast<uint32_t>(extent_h));
    wl_proxy_marshal(pointer_, kPointerFrame);
  }
  void button(bool pressed) override {
    if (kde_) {
      wl_proxy_marshal(static_cast<wl_proxy*>(g_.fake_input), kFakeButton, BTN_LEFT, pressed ? 1u : 0u);
      return;
    }
    wl_proxy_marshal(pointer_, kPointerButton, now_ms(), BTN_LEFT, pressed ? 1u : 0u);
    wl_proxy_marshal(pointer_, kPointerFrame);
  }
  void key(uint32_t code, bool pressed) override {
    if (kde_) {
      wl_proxy_marshal(static_cast<wl_proxy*>(g_.fake_input), kFakeKey, code, pressed ? 1u : 0u);
      return;
    }
    wl_proxy_marshal(keyboard_, kKeyboardKey, now_ms(), code, pressed ? 1u : 0u);
    // A virtual keyboard tells its modifiers itself.
    xkb_state_update_key(keys.state, code + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    wl_proxy_marshal(keyboard_, kKeyboardModifiers, xkb_state_serialize_mods(keys.state, XKB_STATE_MODS_DEPRESSED),
                     xkb_state_serialize_mods(keys.state, XKB_STATE_MODS_LATCHED),
                     xkb_state_serialize_mods(keys.state, XKB_STATE_MODS_LOCKED),
                     xkb_state_serialize_layout(keys.state, XKB_STATE_LAYOUT_EFFECTIVE));
  }
  void flush() override {
    if (wl_display_roundtrip(display_) < 0) die("the compositor closed the connection");
  }

 private:
  void send_keymap() {
    char* text = xkb_keymap_get_as_string(keys.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) die("cannot hand the keymap over");
    wl_proxy_marshal(keyboard_, kKeyboardKeymap, static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), fd,
                     static_cast<uint32_t>(size));
    std::free(text);
    flush();
    close(fd);
  }
  bool kde_;
  wl_display* display_ = nullptr;
  Globals g_;
  wl_proxy* pointer_ = nullptr;
  wl_proxy* keyboard_ = nullptr;
};

// mutter's remote-desktop service: the session lives as long as this connection to the bus.
class MutterInjector : public Injector {
 public:
  MutterInjector() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) die(std::string("no session bus: ") + error->message);
    GVariant* created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                             nullptr);
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session_ = path;
    g_variant_unref(created);
    g_variant_unref(session_call("Start", nullptr));
    // mutter makes a session's virtual keyboard and pointer on their first event, which is lost:
    // a Shift tap and a move by nothing make them, before any step.
    const xkb_keysym_t shift = XKB_KEY_Shift_L;
    g_variant_unref(session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", shift, TRUE)));
    g_variant_unref(session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", shift, FALSE)));
    g_variant_unref(session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0)));
    hold(0.2);
  }
  ~MutterInjector() override { g_variant_unref(session_call("Stop", nullptr)); }
  // Relative motion only (absolute motion wants a screen-cast stream): far to the top left corner
  // first, so that the move is from a known place.
  void move(int x, int y) override {
    g_variant_unref(session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", -100000.0, -100000.0)));
    g_variant_unref(session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", double(x), double(y))));
  }
  void button(bool pressed) override {
    g_variant_unref(session_call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, pressed)));
  }
  void key(uint32_t code, bool pressed) override {
    // By keysym: mutter's own keymap turns it into a key (its key codes are not taken as given).
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keys.state, code + 8);
    g_variant_unref(session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, pressed)));
  }
  void flush() override {}

 private:
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, iface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) die(std::string(method) + ": " + error->message);
    return reply;
  }
  GVariant* session_call(const char* method, GVariant* args) {
    return call(session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method, args);
  }
  GDBusConnection* bus_ = nullptr;
  std::string session_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: wl_input wlr|kde|mutter STEP…");
  const std::string backend = argv[1];
  Injector* in = nullptr;
  if (backend == "wlr" || backend == "kde") in = new WaylandInjector(backend == "kde");
  else if (backend == "mutter") in = new MutterInjector();
  else die("unknown backend: " + backend);
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    auto number = [&](int& at) {
      if (at + 1 >= argc) die(step + " wants a number");
      return std::atof(argv[++at]);
    };
    if (step == "--extent") {
      in->extent_w = static_cast<int>(number(i));
      in->extent_h = static_cast<int>(number(i));
    } else if (step == "move") {
      const int x = static_cast<int>(number(i));
      in->move(x, static_cast<int>(number(i)));
    } else if (step == "click") {
      in->button(true);
      in->flush();
      hold(0.05);
      in->button(false);
    } else if (step == "key") {
      if (i + 1 >= argc) die("key wants key names");
      std::vector<uint32_t> codes;
      for (const auto& name : split_keys(argv[++i])) codes.push_back(in->keys.evdev_code(name));
      for (uint32_t code : codes) {
        in->key(code, true);
        in->flush();
      }
      // Held as a person holds a key: some compositors let a shorter press pass unseen.
      hold(0.2);
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        in->key(*it, false);
        in->flush();
      }
    } else if (step == "wait") {
      hold(number(i));
    } else if (step == "plugged") {
      std::printf("plugged in\n");
      std::fflush(stdout);
      for (;;) pause();
    } else {
      die("unknown step: " + step);
    }
    in->flush();
  }
  delete in;
  return 0;
}
