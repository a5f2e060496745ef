// The desktop tests' view from outside the program: child processes, the X screen as the window
// manager keeps it, and RandR monitors. Every X call goes through GDK's own connection, so the
// answers are in order with what this process's windows have done.
#include "desktop_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

// The constructor of Child copies this list and edits the copy, so the changes for a child never
// reach this process's own environment.
extern char** environ;

namespace veyrola::testing {
namespace {

// Needs GDK to run on its X11 backend with the default display already open.
Display* xd() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
::Window root() { return DefaultRootWindow(xd()); }
Atom atom(const char* name) { return XInternAtom(xd(), name, False); }

// The 32-bit items of a window property (empty when it is not set).
std::vector<unsigned long> items(::Window w, const char* property) {
  // The length 1024 counts 32-bit units, so a longer property is cut to its first 1024 items. The
  // error trap is there because the window may belong to another process and vanish at any moment;
  // untrapped, the resulting X error would end the test program.
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  int ok = XGetWindowProperty(xd(), w, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                              &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (ok == Success && data && format == 32) {
    // Xlib hands out format 32 items as C longs, 64 bits wide on a 64-bit system, so reading them
    // as 32-bit integers would give wrong values.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

// Same read as items(), but for format 8, where the 1024 units allow up to 4096 bytes. The
// property's type is not looked at, so both STRING and UTF8_STRING text come back as raw bytes.
std::string text_property(::Window w, const char* property) {
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  int ok = XGetWindowProperty(xd(), w, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                              &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (ok == Success && data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::vector<::Window> children(::Window w) {
  ::Window root_return, parent;
  ::Window* kids = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  if (XQueryTree(xd(), w, &root_return, &parent, &kids, &count) && kids) out.assign(kids, kids + count);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (kids) XFree(kids);
  return out;  // bottom to top
}

// IsViewable requires all the ancestors to be mapped too, so a mapped window inside an unmapped
// frame gives false, as does one that no longer exists.
bool viewable(::Window w) {
  XWindowAttributes a{};
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  Bool ok = XGetWindowAttributes(xd(), w, &a);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return ok && a.map_state == IsViewable;
}

}  // namespace

// Child -------------------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Both ends close on exec; only the duplicate made for standard output stays open in the child.
  // When the pipe cannot be made, `pid_` and `out_` keep their -1.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& change : env) {
    // The old entry goes before the new one is added, so a name never appears twice. With "LANG=C"
    // the name is "LANG", any "LANG=..." entry is dropped and "LANG=C" is appended; a bare "LANG"
    // stops after the removal. Comparing with the '=' included keeps "LANG" from matching
    // "LANGUAGE=...".
    auto name = change.substr(0, change.find('='));
    std::erase_if(environment, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  // These arrays point into the strings of `argv` and `environment`, which must stay unchanged
  // until posix_spawn has returned. Both need a closing null pointer.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The read end is made non-blocking so that read_pending returns once the pipe is drained,
  // instead of holding up the GTK loop until the child writes again.
  out_ = pipe_fds[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // A set `exit_code_` means wait_exit has already reaped the child, and its pid may by now belong
  // to another process, so it must not be signalled. Otherwise the wait lasts until the child has
  // acted on SIGTERM, and leaves no zombie.
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// Moves what the pipe holds into `lines_`, keeping an unfinished line in `partial_` for the next
// call: "ab\ncd" yields the line "ab" and keeps "cd". The loop ends both at end of file (0) and on
// an empty pipe (-1).
void Child::read_pending() {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_, buf, sizeof buf)) > 0) {
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }
}

// Lines are only ever appended, so an index or a size taken earlier stays valid and can serve as
// `from` in wait_line.
const std::vector<std::string>& Child::lines() {
  read_pending();
  return lines_;
}

std::optional<std::string> Child::wait_line(std::string_view prefix, std::size_t from,
                                            std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  // Each check drains the pipe again and rescans from `from`, so a line that arrived before the
  // call is found as well.
  GtkHarness::pump_until([&] {
    const auto& all = lines();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].starts_with(prefix)) return (found = all[i]).has_value();
    return false;
  }, timeout);
  return found;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  GtkHarness::pump_until([&] {
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs, which differs from `pid_` and keeps the
    // wait going.
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // An end by a signal has no exit status and is reported as -1.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }, timeout);
  return exit_code_;
}

// The screen ----------------------------------------------------------------------------------

std::string describe(const Rect& r) { return fmt::format("{}x{}+{}+{}", r.width, r.height, r.x, r.y); }

bool window_manager_runs() { return !items(root(), "_NET_SUPPORTING_WM_CHECK").empty(); }

// The root property names a small window owned by the manager, and that window carries the
// manager's name.
std::string window_manager_name() {
  auto check = items(root(), "_NET_SUPPORTING_WM_CHECK");
  return check.empty() ? "" : text_property(check.front(), "_NET_WM_NAME");
}

unsigned long active_window() {
  auto active = items(root(), "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active.front();
}

// This is the X server's own focus, while active_window() reads what the manager announces. The
// result can also be one of the special values None (0) or PointerRoot (1) instead of a window id.
unsigned long input_focus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xd(), &focus, &revert);
  return focus;
}

Rect geometry(unsigned long window) {
  ::Window root_return, child;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  // XGetGeometry gives a position relative to the parent, often the manager's frame, so the
  // window's origin is translated to root coordinates over it. A borderless window at 5,30 in a
  // borderless frame at 100,100 ends up at 105,130. For a window that is gone everything stays 0.
  if (XGetGeometry(xd(), window, &root_return, &x, &y, &width, &height, &border, &depth))
    XTranslateCoordinates(xd(), window, root_return, 0, 0, &x, &y, &child);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

unsigned long toplevel_of(unsigned long window) {
  ::Window w = window;
  while (true) {
    ::Window root_return, parent = 0;
    ::Window* kids = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    Status ok = XQueryTree(xd(), w, &root_return, &parent, &kids, &count);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (kids) XFree(kids);
    // The climb stops just below the root. If the window disappears on the way, the last one
    // reached is returned.
    if (!ok || parent == 0 || parent == root_return) return w;
    w = parent;
  }
}

bool stacked_above(unsigned long upper, unsigned long lower) {
  auto stack = children(root());
  // children() lists bottom to top, so a larger index is higher: in a stack A, B, C, C has 2 and A
  // has 0. Two windows under the same toplevel compare equal, which gives false.
  auto position = [&](unsigned long w) { return std::find(stack.begin(), stack.end(), toplevel_of(w)) - stack.begin(); };
  return position(upper) > position(lower);
}

bool managed(unsigned long window) {
  auto state = items(window, "WM_STATE");
  return !state.empty() && state.front() == NormalState;
}

bool sync_with_window_manager(unsigned long window) {
  const Atom hint = atom("_NET_WM_STATE_SKIP_PAGER");
  auto has = [&](::Window w, const char* property) {
    auto values = items(w, property);
    return std::find(values.begin(), values.end(), hint) != values.end();
  };
  if (!has(root(), "_NET_SUPPORTED")) return true;
  const bool before = has(window, "_NET_WM_STATE");
  // Asking for a state the window already has would change nothing to wait for, so the first
  // request flips the hint and the second restores it: false goes to true and back to false.
  for (const bool on : {!before, before}) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom("_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // add or remove
    e.xclient.data.l[1] = static_cast<long>(hint);
    e.xclient.data.l[3] = 2;  // from a pager: a tool acting for the user
    // Sent to the root with these two masks, the event reaches the client that redirects the
    // root's substructure, which is the window manager.
    XSendEvent(xd(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(xd());
    // The second request goes out only after the first has shown in the property; otherwise the
    // check for the restored value could pass on the old state.
    if (!GtkHarness::pump_until([&] { return has(window, "_NET_WM_STATE") == on; })) return false;
  }
  return true;
}

unsigned long find_window(pid_t pid, std::string_view name) {
  std::vector<::Window> todo{root()};
  while (!todo.empty()) {
    ::Window w = todo.back();
    todo.pop_back();
    auto pids = items(w, "_NET_WM_PID");
    if (!pids.empty() && static_cast<pid_t>(pids.front()) == pid && text_property(w, "_NET_WM_NAME") == name &&
        viewable(w))
      return w;
    // Managers put client windows inside frames, so the whole tree is searched and not just the
    // root's children. Children are pushed bottom to top and taken from the back, so the topmost
    // branch is examined first.
    auto kids = children(w);
    todo.insert(todo.end(), kids.begin(), kids.end());
  }
  return 0;
}

// The point must lie on the screen, since XGetImage raises a BadMatch error outside it and no trap
// is set here. A null image gives 0, the same value as black.
unsigned long screen_pixel(int x, int y) {
  XImage* image = XGetImage(xd(), root(), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
  if (image) XDestroyImage(image);
  return p & 0xFFFFFF;
}

// XWayland reports an X.Org vendor as well, so the environment variable is what tells it apart.
bool screen_readable() { return std::string_view(ServerVendor(xd())).find("X.Org") != std::string_view::npos &&
                                std::getenv("WAYLAND_DISPLAY") == nullptr; }

// The string passes through the shell, so arguments with spaces or special characters must arrive
// already quoted.
bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

namespace {
nlohmann::json swaymsg(const std::string& type) {
  std::string text;
  if (FILE* out = ::popen(("swaymsg -r -t " + type).c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    ::pclose(out);
  }
  // With exceptions off, empty or malformed output becomes a discarded value, which is not an
  // object, so sway_marks_urgent skips it.
  return nlohmann::json::parse(text, nullptr, false);
}
}  // namespace

namespace {

// unique_ptr does not call its deleter on null, so the null result of a failed bus_call needs no
// special care.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A method call on the session bus; none when it failed.
Variant bus_call(GDBusConnection* bus, const char* dest, const char* path, const char* interface, const char* method,
                 GVariant* args) {
  // A floating `args` from g_variant_new is taken over by the call, so callers do not release it.
  // The call blocks for up to 5000 ms without running the GTK loop.
  return Variant(g_dbus_connection_call_sync(bus, dest, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                             5000, nullptr, nullptr));
}

}  // namespace

// Each step needs the result of the one before: connection, item path, menu path, entry id. A step
// that fails leaves its string empty or the id at -1, which skips the remaining calls and ends in
// false.
bool click_tray_item(pid_t pid, std::string_view label) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The process's connection.
  std::string owner;
  auto names = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  if (names) {
    g_variant_get(names.get(), "(as)", &it);
    while (owner.empty() && g_variant_iter_next(it, "&s", &name)) {
      // The list also holds well-known names; unique names start with ':' and every connection has
      // one, so checking those covers every process on the bus.
      if (name[0] != ':') continue;
      auto id = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name));
      // Stays 0 when the connection closed after the listing, which matches no real process.
      guint32 owner_pid = 0;
      if (id) g_variant_get(id.get(), "(u)", &owner_pid);
      if (static_cast<pid_t>(owner_pid) == pid) owner = name;
    }
    g_variant_iter_free(it);
  }
  // Its status notifier item (the one node under the items' folder) and that item's menu.
  std::string item, menu;
  const std::string folder = "/org/ayatana/NotificationItem";
  if (auto xml = owner.empty() ? nullptr
                               : bus_call(bus, owner.c_str(), folder.c_str(), "org.freedesktop.DBus.Introspectable",
                                          "Introspect", nullptr)) {
    const char* text = nullptr;
    g_variant_get(xml.get(), "(&s)", &text);
    std::string_view t(text);
    if (auto at = t.find("<node name=\""); at != std::string_view::npos) {
      // 12 is the length of the text searched for, so `at` now points to the first character of
      // the name, which runs to the next quote.
      at += 12;
      item = folder + "/" + std::string(t.substr(at, t.find('"', at) - at));
    }
  }
  if (auto value = item.empty() ? nullptr
                                : bus_call(bus, owner.c_str(), item.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"))) {
    GVariant* inner = nullptr;
    // Unpacking "v" gives a new reference, released below once the path has been copied into
    // `menu`.
    g_variant_get(value.get(), "(v)", &inner);
    menu = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
  }
  // The item with the label, and a click on it.
  int target = -1;
  // The arguments ask for the tree from the root entry 0, at unlimited depth (-1), with an empty
  // list meaning all properties. In the reply, child 1 is the root entry, and child 2 of that is
  // the array of its entries. Only these direct entries are compared, so a label inside a submenu
  // is not found.
  if (auto layout = menu.empty() ? nullptr
                                 : bus_call(bus, owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
    Variant root(g_variant_get_child_value(layout.get(), 1));
    Variant kids(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(kids.get()) && target < 0; ++i) {
      Variant boxed(g_variant_get_child_value(kids.get(), i));
      Variant kid(g_variant_get_variant(boxed.get()));
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(kid.get(), 0, "i", &id);
      g_variant_get_child(kid.get(), 1, "@a{sv}", &props);
      const char* text = nullptr;
      // `text` points into `props`, so the comparison has to come before the unref. The label must
      // match exactly, including any mnemonic underscore.
      if (g_variant_lookup(props, "label", "&s", &text) && text == label) target = id;
      g_variant_unref(props);
    }
  }
  // True means the process answered the event call, not that the entry's action has finished, so a
  // caller still has to wait for the effect.
  bool clicked = target >= 0 && bus_call(bus, owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                                         g_variant_new("(isvu)", target, "clicked", g_variant_new_int32(0), 0u));
  g_object_unref(bus);
  return clicked;
}

bool sway_marks_urgent(pid_t pid) {
  if (!std::getenv("SWAYSOCK")) return false;
  std::vector<nlohmann::json> todo{swaymsg("get_tree")};
  while (!todo.empty()) {
    auto node = std::move(todo.back());
    todo.pop_back();
    if (!node.is_object()) continue;
    // Containers without a pid, such as workspaces, fall back to -1 and so do not match a real
    // process.
    if (node.value("pid", -1) == pid && node.value("urgent", false)) return true;
    for (const char* kids : {"nodes", "floating_nodes"})
      if (node.contains(kids)) todo.insert(todo.end(), node[kids].begin(), node[kids].end());
  }
  return false;
}

// Monitors ------------------------------------------------------------------------------------

SecondMonitor::SecondMonitor() {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(xd(), root(), True, &count);
  // With any other number of monitors `name_` stays empty, and found() and can_unplug() are false.
  if (monitors && count == 2) {
    // The second monitor is the one further right, whatever the order of the list: with x values
    // 1920 and 0, index 0 is the second. When both are equal it is index 1.
    const int second = monitors[0].x > monitors[1].x ? 0 : 1;
    const auto rect = [&](int i) { return Rect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}; };
    first_ = rect(1 - second);
    second_ = rect(second);
    if (monitors[second].noutput > 0) {
      XRRScreenResources* resources = XRRGetScreenResourcesCurrent(xd(), root());
      XRROutputInfo* info = resources ? XRRGetOutputInfo(xd(), resources, monitors[second].outputs[0]) : nullptr;
      if (info) name_ = info->name;
      if (info) XRRFreeOutputInfo(info);
      if (resources) XRRFreeScreenResources(resources);
      // A Wayland compositor's outputs are not the X server's to switch (and sway 1.7 keeps a
      // disabled output in XWayland's list): there is no unplugging there.
      if (!name_.empty() && !std::getenv("WAYLAND_DISPLAY")) command_ = "xrandr --output " + name_;
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
}

SecondMonitor::~SecondMonitor() {
  if (unplugged_) plug();
}

bool SecondMonitor::unplug() {
  if (!can_unplug()) return false;
  // Set before the command runs, so the destructor also plugs the monitor in again after a failed
  // or half-done switch-off.
  unplugged_ = true;
  return std::system((command_ + " --off").c_str()) == 0;
}

bool SecondMonitor::plug() {
  if (!can_unplug()) return false;
  unplugged_ = false;
  // Size and position come from the constructor's reading, as a switched-off output has none to
  // ask for. A 1280x720 monitor right of a 1920 wide one gives " --mode 1280x720 --pos 1920x0".
  const std::string on = fmt::format(" --mode {}x{} --pos {}x{}", second_.width, second_.height, second_.x, second_.y);
  return std::system((command_ + on).c_str()) == 0;
}

}  // namespace veyrola::testing
