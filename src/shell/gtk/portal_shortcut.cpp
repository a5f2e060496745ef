// Global shortcuts in a Wayland session. The X11 grabs see a key only while an XWayland window has
// the focus; where the desktop offers the GlobalShortcuts portal, the same keys are bound there as
// well, and the compositor hands them over whichever window has the focus. A press told along both
// roads acts once (OncePerPress). All D-Bus work runs on the main thread, through GDBus.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include <fmt/format.h>

#include "shell/accelerator.hpp"
#include "shell/gtk/facilities.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/portal_identity.hpp"
#include "shell/press_filter.hpp"
#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// The portal is started on the first call, which may take a while on a loaded machine.
constexpr int kCallTimeoutMs = 10'000;
constexpr auto kAnswerWait = 10s;
// Names the program's session. Where the portal knows no app id for the program (xdg-desktop-portal
// 1.16 takes it from the systemd scope a desktop's launcher starts a program in, so a start from a
// terminal or a script has none), KDE names the set of shortcuts after this token instead (its
// component "veyrola"): each start finds the keys of the one before, not a new set beside them.
constexpr const char* kSessionToken = "veyrola";

struct PortalShortcut {
  std::string id;
  std::string description;
  std::string trigger;
  int qt_key = 0;  // as KDE's shortcut service names it
};

std::string error_text(const GErrorPtr& error) { return error ? error->message : "unknown error"; }

// One GlobalShortcuts session of the portal, holding the program's whole set of shortcuts.
class ShortcutPortal {
 public:
  using OnKey = std::function<void(const std::string& id, ShortcutState)>;

  // Nothing (and why) when the session bus has no GlobalShortcuts portal.
  static std::unique_ptr<ShortcutPortal> open(OnKey on_key, std::string& why_not) {
    GError* raw = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus) {
      why_not = error_text(error);
      return nullptr;
    }
    std::unique_ptr<ShortcutPortal> portal(new ShortcutPortal(std::move(bus), std::move(on_key)));
    auto version = portal->call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"));
    if (!version) {
      why_not = version.error();
      return nullptr;
    }
    portal->listen();
    // The names KDE may give the program's set: its app id, or where it has none the session token
    // (5.27) or "token_" and the token (later versions).
    std::ifstream in("/proc/self/cgroup");
    const std::string cgroup{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (std::string app_id = app_id_of_unit(unit_of_cgroup(cgroup)); !app_id.empty())
      portal->sets_.push_back(std::move(app_id));
    else
      portal->sets_ = {kSessionToken, std::string("token_") + kSessionToken};
    return portal;
  }

  ~ShortcutPortal() {
    if (activated_) g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
    if (deactivated_) g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
    close_session();
  }
  ShortcutPortal(const ShortcutPortal&) = delete;
  ShortcutPortal& operator=(const ShortcutPortal&) = delete;

  // Replaces the bound set with `set` (none: nothing bound); per shortcut, nothing or why the
  // desktop did not bind it. Waits for the portal's answers, within a bound.
  std::vector<Status> bind(const std::vector<PortalShortcut>& set) {
    // The session is made anew for each set: a desktop may bind only the shortcuts named as the
    // session is created (KDE 5.27 does), so a rebound key reaches it this way.
    close_session();
    if (set.empty()) return {};
    auto all_fail = [&](const std::string& why) {
      return std::vector<Status>(set.size(), Status(fail(fmt::format("the desktop's shortcut portal: {}", why))));
    };

    auto created = request("CreateSession", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
      g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(set));
      return g_variant_new("(a{sv})", &options);
    });
    if (!created) return all_fail(created.error());
    const char* handle = nullptr;
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(created->get(), "session_handle", "&o", &handle))
      return all_fail("no session in its answer");
    session_ = handle;

    auto bound = request("BindShortcuts", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcuts_variant(set), "", &options);
    });
    if (!bound) return all_fail(bound.error());

    // What the desktop bound: each shortcut with the keys it put on it, as the desktop words them.
    std::map<std::string, std::string> triggers;
    if (GVariantPtr list{g_variant_lookup_value(bound->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))}) {
      GVariantIter iter;
      g_variant_iter_init(&iter, list.get());
      const char* id = nullptr;
      GVariant* properties = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        GVariantPtr owned(properties);
        const char* described = nullptr;
        triggers[id] = g_variant_lookup(properties, "trigger_description", "&s", &described) ? described : "";
      }
    }
    std::vector<Status> out;
    for (const auto& s : set) {
      auto it = triggers.find(s.id);
      if (it == triggers.end() || it->second.empty()) out.push_back(fail("the desktop bound no key to it"));
      else out.push_back({});
    }
    check_with_kde(set, out);
    for (std::size_t i = 0; i < set.size(); ++i)
      if (out[i]) log::info(log::target::hotkeys, "hotkeys: the desktop's shortcut portal bound {} to {}", set[i].id, triggers[set[i].id]);
    return out;
  }

 private:
  ShortcutPortal(GObjectPtr<GDBusConnection> bus, OnKey on_key) : bus_(std::move(bus)), on_key_(std::move(on_key)) {
    // Request objects live under the caller's unique name, its ':' dropped and its dots made '_'.
    std::string sender = g_dbus_connection_get_unique_name(bus_.get());
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    sender_ = sender;
  }

  // Presses and releases, on the main loop.
  void listen() {
    for (auto [member, id] : {std::pair{"Activated", &activated_}, std::pair{"Deactivated", &deactivated_}})
      *id = g_dbus_connection_signal_subscribe(bus_.get(), kPortal, kShortcutsInterface, member, kPortalPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_signal, this, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<ShortcutPortal*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;  // KDE sends 0: not a time to go by
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, &timestamp, nullptr);
    if (self->session_ != session) return;  // a session closed meanwhile
    self->on_key_(id, std::string_view(member) == "Activated" ? ShortcutState::Pressed : ShortcutState::Released);
  }

  // KDE's portal (5.27) answers with the keys asked for even where another program holds one, and
  // the key then stays dead; KDE's shortcut service knows who holds it.
  void check_with_kde(const std::vector<PortalShortcut>& set, std::vector<Status>& out) {
    for (std::size_t i = 0; i < set.size(); ++i)
      if (out[i]) out[i] = held_elsewhere(set[i], false);
  }

 public:
  // Whether the key of `s` is held outside this program's own set of shortcuts, as far as KDE's
  // shortcut service (where one runs) tells: who holds it, or nothing. With `any_of_ours`, any
  // action of the program's set counts as its own; otherwise only `s` itself does, and a key that
  // no one holds is an error too (the desktop bound nothing to it).
  Status held_elsewhere(const PortalShortcut& s, bool any_of_ours) {
    if (s.qt_key == 0 || !kde_shortcuts_run()) return {};
    GVariantPtr holders(g_dbus_connection_call_sync(
        bus_.get(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "getGlobalShortcutsByKey",
        g_variant_new("(i)", s.qt_key), G_VARIANT_TYPE("(a(ssssssaiai))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, nullptr));
    if (!holders) return {};  // a service that asks otherwise: the portal's word stands
    GVariantIter* iter = nullptr;
    g_variant_get(holders.get(), "(a(ssssssaiai))", &iter);
    const char* action = nullptr;
    const char* text = nullptr;
    const char* set_name = nullptr;
    const char* owner = nullptr;
    bool ours = false;
    std::string holder;
    while (g_variant_iter_loop(iter, "(&s&s&s&sssaiai)", &action, &text, &set_name, &owner, nullptr, nullptr, nullptr,
                               nullptr)) {
      const bool our_set = std::find(sets_.begin(), sets_.end(), set_name) != sets_.end();
      if (our_set && (any_of_ours || (s.id == action && s.description == text))) ours = true;
      else if (holder.empty()) holder = fmt::format("{} holds it for “{}”", owner, text);
    }
    g_variant_iter_free(iter);
    if (ours) return {};
    if (!holder.empty()) return fail(holder);
    if (!any_of_ours) return fail("the desktop bound no key to it");
    return {};
  }

 private:
  bool kde_shortcuts_run() {
    GVariantPtr owned(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.kde.kglobalaccel"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    gboolean runs = FALSE;
    if (owned) g_variant_get(owned.get(), "(b)", &runs);
    return runs;
  }

  static GVariant* shortcuts_variant(const std::vector<PortalShortcut>& set) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : set) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(s.description.c_str()));
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
  }

  Result<GVariantPtr> call(const char* path, const char* interface, const char* method, GVariant* args,
                           const GVariantType* reply) {
    GError* raw = nullptr;
    GVariantPtr answer(g_dbus_connection_call_sync(bus_.get(), kPortal, path, interface, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    if (!answer) return fail(error_text(error));
    return answer;
  }

  // Calls a portal method that answers through a Request object, and waits for its Response (the
  // only thing dispatched meanwhile, on a context of its own). The results, or why there are none.
  Result<GVariantPtr> request(const char* method, const std::function<GVariant*(const std::string&)>& args) {
    const std::string token = fmt::format("veyrola_{}", ++requests_);
    const std::string path = fmt::format("{}/request/{}/{}", kPortalPath, sender_, token);
    struct Answer {
      bool done = false;
      guint32 response = 2;
      GVariantPtr results;
    };
    auto answer = std::make_unique<Answer>();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Subscribed before the call, so that an answer sent at once is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &a->response, &results);
          a->results.reset(results);
          a->done = true;
        },
        answer.get(), nullptr);
    g_main_context_pop_thread_default(context);

    Result<GVariantPtr> outcome = call(kPortalPath, kShortcutsInterface, method, args(token), G_VARIANT_TYPE("(o)"));
    if (outcome) {
      bool late = false;
      GSource* deadline = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kAnswerWait).count()));
      g_source_set_callback(
          deadline, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &late, nullptr);
      g_source_attach(deadline, context);
      while (!answer->done && !late) g_main_context_iteration(context, TRUE);
      g_source_destroy(deadline);
      g_source_unref(deadline);
      if (!answer->done) outcome = fail(fmt::format("no answer to {} within {} s", method, kAnswerWait.count()));
      else if (answer->response != 0) outcome = fail(fmt::format("{} was refused (response {})", method, answer->response));
      else outcome = std::move(answer->results);
    }
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
    return outcome;
  }

  void close_session() {
    if (session_.empty()) return;
    (void)call(session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr);
    session_.clear();
  }

  GObjectPtr<GDBusConnection> bus_;
  OnKey on_key_;
  std::string sender_;
  std::string session_;  // the open session's object path; empty: none
  std::vector<std::string> sets_;  // what KDE may name the program's set of shortcuts
  std::uint64_t requests_ = 0;
  guint activated_ = 0;
  guint deactivated_ = 0;
};

class DesktopGlobalShortcut final : public GlobalShortcut {
 public:
  explicit DesktopGlobalShortcut(GtkShellApp& app) : app_(app), grabs_(make_x11_global_shortcut(app)) {}

  Status unregister_all() override {
    return invoke_sync([this]() -> Status {
      Status cleared = grabs_->unregister_all();
      bound_.clear();
      presses_.forget();
      if (ShortcutPortal* p = portal()) (void)p->bind({});
      return cleared;
    });
  }

  Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) override {
    std::vector<ShortcutBinding> one;
    one.push_back({std::string(accelerator), std::string(accelerator), std::move(handler)});
    return register_shortcuts(std::move(one)).front();
  }

  // The grab is tried as ever; the portal binds nothing for a trial (KDE would keep every key tried
  // in the program's set for good): where KDE's shortcut service runs, it says who holds the key.
  Status try_shortcut(std::string_view accelerator) override {
    return invoke_sync([&]() -> Status {
      Status tried = GlobalShortcut::try_shortcut_on(*grabs_, accelerator);
      if (!tried) return tried;
      ShortcutPortal* p = portal();
      auto parsed = parse_accelerator(accelerator);
      if (!p || !parsed) return tried;
      const std::string trigger = portal_trigger(*parsed);
      auto held = p->held_elsewhere({trigger, "", trigger, qt_key_code(*parsed)}, true);
      if (!held) return fail(fmt::format("`{}` cannot be registered: {}", accelerator, held.error()));
      return {};
    });
  }

  std::vector<Status> register_shortcuts(std::vector<ShortcutBinding> set) override {
    return invoke_sync([&]() -> std::vector<Status> {
      std::vector<Status> out;
      std::vector<std::string> keys;  // per binding its portal trigger; empty: it does not parse
      std::vector<int> qt_keys;
      for (auto& b : set) {
        auto parsed = parse_accelerator(b.accelerator);
        keys.push_back(parsed ? portal_trigger(*parsed) : "");
        qt_keys.push_back(parsed ? qt_key_code(*parsed) : 0);
        out.push_back(grabs_->register_shortcut(
            b.accelerator, [this, key = keys.back(), handler = b.handler](App& a, const std::string& s, ShortcutState state) {
              deliver(key, PressRoute::KeyGrab, handler, a, s, state);
            }));
      }
      ShortcutPortal* p = portal();
      if (!p) return out;
      // The portal holds one whole set: the shortcuts registered before these, and these.
      for (std::size_t i = 0; i < set.size(); ++i)
        if (!keys[i].empty())
          bound_.try_emplace(keys[i], Bound{set[i].accelerator, set[i].description, set[i].handler, qt_keys[i]});
      std::vector<PortalShortcut> all;
      for (const auto& [key, b] : bound_) all.push_back({key, b.description, key, b.qt_key});
      const auto answers = p->bind(all);
      std::map<std::string, Status> by_key;
      for (std::size_t j = 0; j < all.size() && j < answers.size(); ++j) by_key.emplace(all[j].id, answers[j]);
      for (std::size_t i = 0; i < set.size(); ++i) {
        if (keys[i].empty()) continue;  // the grab's error says why
        auto it = by_key.find(keys[i]);
        if (it == by_key.end()) continue;
        // Without the portal's binding the key is dead whenever a native Wayland window has the
        // focus; with it, the compositor hands the key over whatever the X11 grab found.
        if (!it->second) out[i] = fail(fmt::format("`{}` cannot be registered: {}", set[i].accelerator, it->second.error()));
        else out[i] = {};
      }
      return out;
    });
  }

 private:
  struct Bound {
    std::string accelerator;
    std::string description;
    ShortcutHandler handler;
    int qt_key = 0;
  };

  // Main thread: finds the portal on first use.
  ShortcutPortal* portal() {
    if (probed_) return portal_.get();
    probed_ = true;
    // In an X11 session every window's keys pass the X server, so the grabs see them all.
    if (!g_getenv("WAYLAND_DISPLAY")) return nullptr;
    std::string why_not;
    portal_ = ShortcutPortal::open([this](const std::string& id, ShortcutState state) { on_portal_key(id, state); },
                                   why_not);
    if (portal_)
      log::info(log::target::hotkeys, "hotkeys: the desktop's GlobalShortcuts portal binds the keys as well, "
                                      "whichever window has the focus");
    else
      log::info(log::target::hotkeys, "hotkeys: no GlobalShortcuts portal in this session ({}): the keys reach the "
                                      "program only while an X11 window has the focus", why_not);
    return portal_.get();
  }

  void on_portal_key(const std::string& id, ShortcutState state) {
    auto it = bound_.find(id);
    if (it == bound_.end()) return;
    const Bound b = it->second;  // the handler may replace the set
    // The portal tells no time the X server knows (KDE's is 0): a window the press brings forward
    // answers the press as of now.
    if (state == ShortcutState::Pressed) app_.user_action().note(0);
    deliver(id, PressRoute::Portal, b.handler, app_, b.accelerator, state);
  }

  void deliver(const std::string& key, PressRoute route, const ShortcutHandler& handler, App& app,
               const std::string& accelerator, ShortcutState state) {
    if (!key.empty()) {
      if (state == ShortcutState::Released) presses_.released(key, route);
      else if (!presses_.pressed(key, route, OncePerPress::Clock::now())) return;
    }
    handler(app, accelerator, state);
  }

  GtkShellApp& app_;
  std::unique_ptr<GlobalShortcut> grabs_;
  bool probed_ = false;
  std::unique_ptr<ShortcutPortal> portal_;  // none: no portal offers global shortcuts here
  std::map<std::string, Bound> bound_;      // by portal trigger; main thread only
  OncePerPress presses_;
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut(GtkShellApp& app) {
  return std::make_unique<DesktopGlobalShortcut>(app);
}

}  // namespace veyrola::shell::gtk
