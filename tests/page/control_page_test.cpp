// The built control page in the product's own engine: the embedded files served on the app's
// scheme to a real WebKitGTK view, a native side scripted from a table of answers that records
// every call (the hotkey commands are the program's own, over real X grabs), and real pointer and
// key input through xdotool. Layout, pointer and key faults that jsdom and Chromium cannot show
// live here. Runs under tests/support/with-desktop.sh.
#include <cmath>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/hotkeys.hpp"
#include "app/lib.hpp"
#include "context/context.hpp"
#include "harness.hpp"
#include "overlay/overlay.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "support/stand_in.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace veyrola {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing::GtkHarness;

// The native side: answers the program's commands from a table and records each call. The
// hotkey commands are the program's own, and a saved record goes to the store they read.
struct ScriptedNative {
  std::map<std::string, Json> answers;
  std::map<std::string, std::string> refusals;  // commands refused with a text
  std::map<std::string, guint> delays;          // milliseconds before a command's answer
  std::vector<std::pair<std::string, Json>> calls;

  bool handle(shell::App& app, shell::Invoke& call) {
    const Json args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json();
    calls.emplace_back(call.command, args);
    if (call.command == "save_settings")
      if (auto record = app::settings_from_json(args.value("settings", Json()))) (void)app::persist_settings(app, *record);
    static const std::vector<app::Command> hotkey_commands = [] {
      std::vector<app::Command> out;
      for (auto& c : app::window_commands())
        if (c.name.starts_with("hotkey_") || c.name == "reregister_hotkeys" || c.name == "try_hotkey") out.push_back(std::move(c));
      return out;
    }();
    if (app::dispatch(hotkey_commands, app, call)) return true;
    auto it = answers.find(call.command);
    if (auto refused = refusals.find(call.command); refused != refusals.end()) {
      call.responder->reject(Json(refused->second));
      return true;
    }
    Json answer = it == answers.end() ? Json(nullptr) : it->second;
    if (auto slow = delays.find(call.command); slow != delays.end()) {
      // Answered later from the main loop, as a command that waits on the desktop would be.
      auto* late = new std::pair<std::shared_ptr<shell::Responder>, Json>(call.responder, std::move(answer));
      g_timeout_add(slow->second, +[](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<std::shared_ptr<shell::Responder>, Json>> owned(
            static_cast<std::pair<std::shared_ptr<shell::Responder>, Json>*>(data));
        owned->first->resolve(owned->second);
        return G_SOURCE_REMOVE;
      }, late);
      return true;
    }
    call.responder->resolve(answer);
    return true;
  }
  // The calls of `command` from position `from` on.
  std::vector<Json> since(std::size_t from, std::string_view command) const {
    std::vector<Json> out;
    for (std::size_t i = from; i < calls.size(); ++i)
      if (calls[i].first == command) out.push_back(calls[i].second);
    return out;
  }
};

ScriptedNative& native() {
  static ScriptedNative n{{
      {"app_env", "PROD"},
      {"session_token", "jws"},
      {"load_settings",
       Json::parse(R"({"url":"","monitor_index":0,"muted":false,"opacity":40,"volume":60,"device_id":"d",
         "installed_tracked":true,"hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11",
         "volume_up":"Control+Shift+ArrowUp","volume_down":"Control+Shift+ArrowDown"}})")},
      {"list_monitors", Json::parse(R"([{"index":0,"label":"Display 1","width":1920,"height":1080,"primary":true}])")},
      {"get_autostart", false},
      {"overlay_shown", false},
      {"get_config", Json::parse(R"({"discordUrl":"https://d.example","dashboardUrl":"https://b.example"})")},
      {"bootstrap", Json::parse(R"({"overlayUrl":"https://o.example","displayName":"Streamer","userId":"u",
         "sessionSaved":true})")},
      {"toggle_mute", false},
  }};
  return n;
}

int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return GtkHarness::run_program(args);
}

// Owned cairo surfaces (snapshots).
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;


// A horizontal band of the page in screen pixels.
struct Track {
  int left = 0, right = 0, y = 0;  // [left, right) on the row y
  int at(double fraction) const { return left + static_cast<int>(std::lround(fraction * (right - left))); }
};

class ControlPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::HarnessOptions o;
    o.assets = context::embedded_assets();
    o.grants = context::command_grants();
    o.facilities = {shell::Facility::GlobalShortcut};
    o.invoke_handler = [](shell::App& app, shell::Invoke& call) { return native().handle(app, call); };
    auto& app = GtkHarness::app(o);
    // Another program holds Control+Shift+ArrowDown from before the start.
    desktop_ = XOpenDisplay(nullptr);
    ASSERT_NE(desktop_, nullptr);
    grab(desktop_, XK_Down, ControlMask | ShiftMask);
    app::spawn_startup_hotkey_registration(app, app::load_settings(app).hotkeys);
    shell::WebviewWindowOptions w;
    w.label = "control";
    w.url = "index.html";
    w.title = "Veyrola";
    w.width = 607.0;
    w.height = 823.0;
    w.resizable = false;
    auto built = app.build_window(w);
    ASSERT_TRUE(built) << built.error();
    window_ = built->get();
    window_->on_window_event([&app](shell::WindowEvent e) {
      if (e == shell::WindowEvent::Unfocused) app::on_control_window_event(app, e);
    });
    ASSERT_TRUE(GtkHarness::wait_loaded(*window_));
    ASSERT_TRUE(GtkHarness::pump_until([] { return js("return !!document.querySelector('[role=slider]');") == "true"; }))
        << "the signed-in view never showed";
  }

  static shell::gtk::GtkShellWindow& gtk() { return dynamic_cast<shell::gtk::GtkShellWindow&>(*window_); }
  static std::string js(const std::string& body) {
    auto r = GtkHarness::run_js(*window_, body);
    return r ? *r : "error: " + r.error();
  }

  static Surface snapshot() { return snapshot_of(gtk().web_view()); }
  static Surface snapshot_of(WebKitWebView* view) {
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    };
    auto* shot = new Shot();
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, +[](GObject* view, GAsyncResult* res, gpointer data) {
                                   auto* s = static_cast<Shot*>(data);
                                   s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
                                   s->done = true;
                                 }, shot);
    if (!GtkHarness::pump_until([&] { return shot->done; })) return nullptr;  // `shot` is left to the callback
    Surface out(shot->surface);
    delete shot;
    return out;
  }

  // The screen position of the web view's top-left corner.
  static std::pair<int, int> view_origin() {
    GtkWidget* view = GTK_WIDGET(gtk().web_view());
    int ox = 0, oy = 0, dx = 0, dy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk().gtk_window())), &ox, &oy);
    gtk_widget_translate_coordinates(view, GTK_WIDGET(gtk().gtk_window()), 0, 0, &dx, &dy);
    return {ox + dx, oy + dy};
  }

  // The screen position of the centre of the element that `element` (a script expression) names.
  static std::pair<int, int> centre_of(const std::string& element) {
    auto at = Json::parse(js("const k = document.documentElement.getBoundingClientRect().width /"
                             "  document.body.getBoundingClientRect().width;"
                             "const r = (" + element + ").getBoundingClientRect();"
                             "return [Math.round((r.left + r.width / 2) * k),"
                             "        Math.round((r.top + r.height / 2) * k)];"));
    auto [ox, oy] = view_origin();
    return {ox + at[0].get<int>(), oy + at[1].get<int>()};
  }

  // The buttons and sliders of the shown view that are not wholly in sight: cut off by the window
  // or by a box that clips what overflows it. Each is named by its text or accessible name.
  static Json controls_out_of_sight() {
    return Json::parse(js(
        "const out = [];"
        "for (const el of document.querySelectorAll('button, [role=slider]')) {"
        "  const r = el.getBoundingClientRect();"
        "  let top = 0, bottom = document.body.getBoundingClientRect().height;"
        "  for (let p = el.parentElement; p; p = p.parentElement) {"
        "    if (getComputedStyle(p).overflowY === 'visible') continue;"
        "    const c = p.getBoundingClientRect();"
        "    top = Math.max(top, c.top); bottom = Math.min(bottom, c.bottom);"
        "  }"
        "  if (r.top < top - 0.5 || r.bottom > bottom + 0.5)"
        "    out.push(el.getAttribute('aria-label') || el.textContent.replace(/\\s+/g, ' ').trim());"
        "}"
        "return out;"));
  }

  // A shown toplevel of GTK's own: a popup menu, or a tooltip.
  static bool gtk_popup_shown(bool tooltip) {
    GList* all = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(w)) continue;
      GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
      if (tooltip ? std::string_view(G_OBJECT_TYPE_NAME(w)) == "GtkTooltipWindow" : child && GTK_IS_MENU(child))
        shown = true;
    }
    g_list_free(all);
    return shown;
  }

  // Where the sliders' tracks are drawn, found from the pixels: the tracks are painted a marker
  // colour for one snapshot, so the test does not trust the engine's own report of their boxes.
  static std::vector<Track> drawn_tracks() {
    js("const s = document.createElement('style'); s.id = 'marker';"
       "s.textContent = '.track{background:#ff00ff!important;box-shadow:none!important}"
       ".fill,.thumb{visibility:hidden!important}';"
       "document.head.append(s); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    Surface shot = snapshot();
    js("document.getElementById('marker').remove();");
    std::vector<Track> tracks;
    if (!shot) return tracks;
    cairo_surface_flush(shot.get());
    const int w = cairo_image_surface_get_width(shot.get()), h = cairo_image_surface_get_height(shot.get());
    const int stride = cairo_image_surface_get_stride(shot.get());
    const unsigned char* data = cairo_image_surface_get_data(shot.get());
    auto [ox, oy] = view_origin();
    int run_start = -1;  // first row of the band being read
    Track widest;
    for (int y = 0; y <= h; ++y) {
      int left = -1, right = -1;
      for (int x = 0; y < h && x < w; ++x) {
        auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);  // ARGB32
        int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
        if (r > 240 && g < 16 && b > 240) {
          if (left < 0) left = x;
          right = x + 1;
        }
      }
      if (left >= 0) {
        if (run_start < 0) run_start = y, widest = {};
        if (right - left > widest.right - widest.left) widest = {left + ox, right + ox, y + oy};
      } else if (run_start >= 0) {
        tracks.push_back(widest);
        run_start = -1;
      }
    }
    return tracks;
  }

  // A passive grab of a key, with and without NumLock, as a client other than the program.
  static void grab(Display* other, KeySym key, unsigned mods) {
    for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)})
      XGrabKey(other, XKeysymToKeycode(other, key), mods | lock, DefaultRootWindow(other), False, GrabModeAsync,
               GrabModeAsync);
    XSync(other, False);
  }

  static std::string cap_text(const std::string& field) {
    return js("return document.querySelector('[data-field=" + field + "]').textContent.trim();");
  }

  // Shows the HOTKEYS tab with the window focused, so that real key presses reach the page.
  static void show_hotkeys_tab() {
    ASSERT_EQ(js("[...document.querySelectorAll('button')].find((b) => b.textContent.includes('HOTKEYS')).click();"
                 "await new Promise((r) => requestAnimationFrame(r));"
                 "return !!document.querySelector('[data-field=mute]');"),
              "true");
    gtk_window_present(gtk().gtk_window());
    gtk_widget_grab_focus(GTK_WIDGET(gtk().web_view()));
    ASSERT_EQ(xdotool({"search", "--name", "^Veyrola$", "windowfocus", "--sync", "%1"}), 0);
  }

  // Clicks a cap and waits until it captures and the program's own grabs have stepped aside.
  static void start_capture(const std::string& field) {
    std::size_t mark = native().calls.size();
    ASSERT_EQ(js("const cap = document.querySelector('[data-field=" + field + "]'); cap.click();"
                 "await new Promise((r) => requestAnimationFrame(r)); return cap.textContent.trim();"),
              "\"PRESS A KEY\"");
    ASSERT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "hotkey_capture").empty(); }));
  }

  // Logs out and signs in again with a session the keyring did not keep, until the notice shows.
  static void sign_in_for_this_session_only() {
    ASSERT_EQ(js("document.querySelector('[aria-label=\"Log out\"]').click(); return true;"), "true");
    ASSERT_TRUE(GtkHarness::pump_until(
        [] { return js("return document.body.textContent.includes('LOGIN WITH TWITCH');") == "true"; }));
    native().answers["start_login"] = Json::parse(R"({"sessionSaved":false,"keychainError":null})");
    native().answers["bootstrap"]["sessionSaved"] = false;
    ASSERT_EQ(js("[...document.querySelectorAll('button')].find((b) => b.textContent.includes('LOGIN WITH TWITCH'))"
                 ".click(); return true;"),
              "true");
    ASSERT_TRUE(GtkHarness::pump_until([] { return js("return !!document.querySelector('.notice');") == "true"; }));
  }
  static shell::Window* window_;
  static Display* desktop_;
};
shell::Window* ControlPage::window_ = nullptr;
Display* ControlPage::desktop_ = nullptr;

std::string str(int v) { return std::to_string(v); }

// Waits for the next call of `command` after `mark` and answers the value it carried under `key`.
std::optional<int> next_value(std::size_t mark, std::string_view command, const char* key) {
  std::optional<int> value;
  GtkHarness::pump_until([&] {
    auto calls = native().since(mark, command);
    if (!calls.empty()) value = calls.back().value(key, -1);
    return value.has_value();
  });
  return value;
}

TEST_F(ControlPage, SliderSetsTheValueUnderThePointer) {
  auto tracks = drawn_tracks();
  ASSERT_EQ(tracks.size(), 2u) << "the opacity and volume tracks";
  const Track opacity = tracks[0];
  ASSERT_GT(opacity.right - opacity.left, 200);

  for (int percent : {25, 50, 75}) {
    SCOPED_TRACE(percent);
    std::size_t mark = native().calls.size();
    ASSERT_EQ(xdotool({"mousemove", "--sync", str(opacity.at(percent / 100.0)), str(opacity.y), "click", "1"}), 0);
    auto sent = next_value(mark, "set_opacity", "opacity");
    ASSERT_TRUE(sent) << "no set_opacity after the click";
    EXPECT_NEAR(*sent, percent, 1);
  }
}

TEST_F(ControlPage, SliderFollowsADragAndStopsAtRelease) {
  auto tracks = drawn_tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const Track opacity = tracks[0], volume = tracks[1];

  std::size_t mark = native().calls.size();
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(opacity.at(0.2)), str(opacity.y), "mousedown", "1"}), 0);
  ASSERT_TRUE(next_value(mark, "set_opacity", "opacity"));
  // Each step lands on the value under the pointer, also well above the track's row; beyond
  // either end the value stops at 0 or 100.
  const std::pair<int, int> steps[] = {{opacity.at(0.6), 60}, {opacity.at(0.9), 90},
                                       {opacity.right + 60, 100}, {std::max(0, opacity.left - 60), 0}};
  for (auto [x, expected] : steps) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(xdotool({"mousemove", "--sync", str(x), str(opacity.y - 40)}), 0);
    EXPECT_TRUE(GtkHarness::pump_until([&] {
      auto calls = native().since(mark, "set_opacity");
      return !calls.empty() && std::abs(calls.back().value("opacity", -1) - expected) <= 1;
    })) << "last set_opacity: " << native().since(mark, "set_opacity").back().dump();
  }
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);

  // After the release a move changes nothing: the volume click that follows is the only change.
  // (A drag may send its last value twice, the second time just after the release.)
  mark = native().calls.size();
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(opacity.at(0.5)), str(opacity.y - 40)}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(volume.at(0.3)), str(volume.y), "click", "1"}), 0);
  auto sent = next_value(mark, "set_volume", "volume");
  ASSERT_TRUE(sent);
  EXPECT_NEAR(*sent, 30, 1);
  for (const auto& call : native().since(mark, "set_opacity"))
    EXPECT_EQ(call.value("opacity", -1), 0) << "a move after the release changed the opacity: " << call.dump();
}

// Key capture on the HOTKEYS tab: each case clicks a cap, presses real keys and reads what the
// cap shows and what was saved.
TEST_F(ControlPage, KeyCaptureStoresCombinationsAndRefusesTypingKeys) {
  show_hotkeys_tab();

  struct Case {
    const char* name;
    const char* field;
    const char* keys;
    const char* cap;    // what the cap shows afterwards
    const char* saved;  // the stored accelerator; null: nothing is saved and the capture stays open
  };
  const Case cases[] = {
      {"bare letter", "mute", "k", "ADD CTRL, ALT OR SUPER", nullptr},
      {"shifted letter", "mute", "shift+k", "ADD CTRL, ALT OR SUPER", nullptr},
      {"bare digit", "mute", "5", "ADD CTRL, ALT OR SUPER", nullptr},
      {"bare arrow", "mute", "Up", "ADD CTRL, ALT OR SUPER", nullptr},
      {"super and a letter", "mute", "super+k", "Super + K", "Super+K"},
      {"three modifiers and an arrow", "volume_up", "ctrl+alt+shift+Up", "Ctrl + Alt + Shift + ↑",
       "Control+Alt+Shift+ArrowUp"},
      {"a function key alone", "toggle_overlay", "F7", "F7", "F7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cap = std::string("document.querySelector('[data-field=") + c.field + "]')";
    const std::string before = js("return " + cap + ".textContent.trim();");
    start_capture(c.field);
    std::size_t mark = native().calls.size();
    ASSERT_EQ(xdotool({"key", c.keys}), 0);
    const std::string shown = std::string("\"") + c.cap + "\"";
    EXPECT_TRUE(GtkHarness::pump_until([&] { return js("return " + cap + ".textContent.trim();") == shown; }))
        << "the cap shows " << js("return " + cap + ".textContent.trim();");
    auto saves = native().since(mark, "save_settings");
    if (c.saved) {
      ASSERT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "reregister_hotkeys").empty(); }));
      saves = native().since(mark, "save_settings");
      ASSERT_EQ(saves.size(), 1u);
      EXPECT_EQ(saves[0]["settings"]["hotkeys"][c.field], c.saved);
    } else {
      EXPECT_TRUE(saves.empty()) << saves.front().dump();
      // Escape ends the capture and leaves the binding as it was.
      ASSERT_EQ(xdotool({"key", "Escape"}), 0);
      EXPECT_TRUE(GtkHarness::pump_until([&] { return js("return " + cap + ".textContent.trim();") == before; }));
      EXPECT_TRUE(native().since(mark, "save_settings").empty());
    }
  }
}

// While a cap captures, the program's own grabs step aside: a key bound to another action is
// captured instead of firing that action, the two bindings trade places, and the grabs come back.
TEST_F(ControlPage, ABoundKeyIsCapturedAndTheTwoBindingsTradePlaces) {
  show_hotkeys_tab();
  ASSERT_EQ(cap_text("toggle_overlay"), "\"F9\"");
  start_capture("toggle_overlay");
  std::size_t mark = native().calls.size();
  ASSERT_EQ(xdotool({"key", "F8"}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([] { return cap_text("toggle_overlay") == "\"F8\""; }))
      << "the cap shows " << cap_text("toggle_overlay");
  EXPECT_EQ(cap_text("mute"), "\"F9\"");
  // The capture's end asks for the status too; the new bindings are in once they are registered.
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "reregister_hotkeys").empty(); }));
  EXPECT_TRUE(native().since(mark, "toggle_mute").empty()) << "the program's own F8 grab took the key";
  auto saves = native().since(mark, "save_settings");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["settings"]["hotkeys"]["toggle_overlay"], "F8");
  EXPECT_EQ(saves[0]["settings"]["hotkeys"]["mute"], "F9");

  // The hotkeys work again, each on its new key.
  mark = native().calls.size();
  ASSERT_EQ(xdotool({"key", "F8"}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "toggle_overlay").empty(); }));
  ASSERT_EQ(xdotool({"key", "F9"}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "toggle_mute").empty(); }));
}

// A binding the program cannot have is marked in its row with the reason: at start (another
// program held the key before) and after a rebind whose registration failed.
TEST_F(ControlPage, AKeyAnotherProgramHoldsIsMarkedInItsRow) {
  auto why = [](const std::string& field) {
    return js("const row = document.querySelector('[data-field=" + field + "]').closest('.row');"
              "return row.classList.contains('inactive') ? row.querySelector('.why').textContent.trim() : null;");
  };
  const std::string held = "\"NOT ACTIVE \u00b7 another application has grabbed it\"";
  show_hotkeys_tab();
  EXPECT_TRUE(GtkHarness::pump_until([&] { return why("volume_down") == held; })) << why("volume_down");
  for (const char* field : {"toggle_overlay", "mute", "volume_up", "back_to_settings"})
    EXPECT_EQ(why(field), "null") << field;

  // The other program holds F7 only while NumLock is on, so the page still sees the press; the
  // program's grab, made for every NumLock state, cannot be had.
  // The key is tried before it is saved: the user is told and asked, and saves it anyway.
  grab(desktop_, XK_F7, Mod2Mask);
  start_capture("mute");
  std::size_t mark = native().calls.size();
  ASSERT_EQ(xdotool({"key", "F7"}), 0);
  ASSERT_TRUE(GtkHarness::pump_until([] {
    return js("return document.querySelector('.capture-box')?.textContent.includes("
              "'F7 is already claimed by another app (another application has grabbed it)') ?? false;") == "true";
  })) << js("return document.querySelector('.capture-box')?.textContent;");
  EXPECT_TRUE(native().since(mark, "save_settings").empty());
  ASSERT_EQ(js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'SAVE ANYWAY').click();"
               "return true;"),
            "true");
  EXPECT_TRUE(GtkHarness::pump_until([&] { return why("mute") == held; })) << why("mute");
  EXPECT_EQ(cap_text("mute"), "\"F7\"");
  EXPECT_EQ(why("volume_down"), held);
}

// The stand-in's sample overlay page, which the demo shows, draws its stickers as pictures: on a
// machine without a colour emoji font, emoji text would show as empty boxes.
TEST_F(ControlPage, StandInOverlayPageShowsStickersInColour) {
  testing::StandInService service;
  shell::WebviewWindowOptions w;
  w.label = "sample";
  w.url = service.endpoint() + "/overlay/";
  w.external = true;
  w.width = 1000.0;
  w.height = 700.0;
  auto built = GtkHarness::app().build_window(w);
  ASSERT_TRUE(built) << built.error();
  auto& sample = dynamic_cast<shell::gtk::GtkShellWindow&>(**built);
  ASSERT_TRUE(GtkHarness::wait_loaded(sample));
  auto boxes = GtkHarness::run_js(sample,
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return [...document.querySelectorAll('.sticker')].map((s) => { const r = s.getBoundingClientRect();"
      "  return [r.left, r.top, r.right, r.bottom].map(Math.round); });");
  ASSERT_TRUE(boxes) << boxes.error();
  auto stickers = Json::parse(*boxes);
  ASSERT_FALSE(stickers.empty());
  Surface shot = snapshot_of(sample.web_view());
  ASSERT_TRUE(shot);
  cairo_surface_flush(shot.get());
  const int w_px = cairo_image_surface_get_width(shot.get()), h_px = cairo_image_surface_get_height(shot.get());
  const int stride = cairo_image_surface_get_stride(shot.get());
  const unsigned char* data = cairo_image_surface_get_data(shot.get());
  for (const auto& box : stickers) {
    SCOPED_TRACE(box.dump());
    // Strongly coloured pixels in the sticker's box (with room for its sway), by coarse colour.
    std::set<int> colours;
    const int pad = 24;
    for (int y = std::max(0, box[1].get<int>() - pad); y < std::min(h_px, box[3].get<int>() + pad); ++y)
      for (int x = std::max(0, box[0].get<int>() - pad); x < std::min(w_px, box[2].get<int>() + pad); ++x) {
        auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
        if (std::max({r, g, b}) - std::min({r, g, b}) > 100) colours.insert((r >> 6) << 4 | (g >> 6) << 2 | (b >> 6));
      }
    EXPECT_GE(colours.size(), 2u) << "the sticker is not drawn in colour";
  }
  sample.destroy();
}

// A sign-in whose session the keyring did not keep: the notice says what to do on this desktop.
// It signs out and in again, so it runs after the tests that need the first session.
TEST_F(ControlPage, SessionOnlyNoticeNamesTheDesktopKeyring) {
  ASSERT_NO_FATAL_FAILURE(sign_in_for_this_session_only());
  const std::string text = js("return document.querySelector('.notice').textContent.replace(/\\s+/g, ' ');");
  EXPECT_NE(text.find("Signed in for this session only"), std::string::npos) << text;
  EXPECT_NE(text.find("keyring"), std::string::npos) << text;
  EXPECT_NE(text.find("Secret Service"), std::string::npos) << text;
  EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
  EXPECT_EQ(text.find("Credential Manager"), std::string::npos) << text;
}


// A right click shows none of the engine's menus (Back, Reload…), so the press-and-drag that
// follows reaches the slider rather than closing a menu.
TEST_F(ControlPage, RightClickOpensNoMenuAndTheNextDragMovesTheSlider) {
  auto tracks = drawn_tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const Track opacity = tracks[0];
  js("window.__menus = 0; addEventListener('contextmenu', () => window.__menus++);");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(opacity.at(0.3)), str(opacity.y), "click", "3"}), 0);
  // The page has had the right click, and (this answer coming after it) so has the window.
  ASSERT_TRUE(GtkHarness::pump_until([] { return js("return window.__menus;") == "1"; }));
  EXPECT_FALSE(gtk_popup_shown(false)) << "the engine's menu opened";

  std::size_t mark = native().calls.size();
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(opacity.at(0.8)), str(opacity.y)}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] {
    auto calls = native().since(mark, "set_opacity");
    return !calls.empty() && std::abs(calls.back().value("opacity", -1) - 80) <= 1;
  })) << "the drag after the right click did not move the slider";
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  EXPECT_FALSE(gtk_popup_shown(false));
}

// A refused ENABLE says why in the footer, and every control stays in sight and usable: the
// mute row below the sliders still takes a click.
TEST_F(ControlPage, RefusedEnableKeepsEveryControlInSight) {
  native().refusals["confirm_overlay"] = std::string(overlay::kNeedsCompositor);
  ASSERT_EQ(controls_out_of_sight(), Json::array());
  auto [ex, ey] = centre_of("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'ENABLE')");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(ex), str(ey), "click", "1"}), 0);
  ASSERT_TRUE(GtkHarness::pump_until([] {
    return js("return document.querySelector('[role=alert]')?.textContent.includes('compositing manager') ?? false;") ==
           "true";
  })) << "the refusal is not shown";
  EXPECT_EQ(controls_out_of_sight(), Json::array());
  const std::string alert = "document.querySelector('[role=alert]')";
  EXPECT_EQ(js("const r = " + alert + ".getBoundingClientRect();"
               "return r.height > 0 && r.bottom <= document.body.getBoundingClientRect().height;"),
            "true");

  std::size_t mark = native().calls.size();
  auto [mx, my] = centre_of("document.querySelector('.mute')");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(mx), str(my), "click", "1"}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "toggle_mute").empty(); }))
      << "the mute row did not take the click";
  native().refusals.clear();
}

// A window too short for the page even scaled down as far as it goes: the footer's ENABLE stays in
// sight, and the tab's panel scrolls to bring the rest, down to the mute row, into reach; signed
// out, the dock's button and links stay in sight.
TEST_F(ControlPage, ShortWindowKeepsEveryControlWithinReach) {
  // Shorter than the page can shrink to: its page is 450 tall.
  ASSERT_TRUE(window_->set_resizable(true));
  ASSERT_TRUE(window_->set_logical_size(607, 450));
  ASSERT_TRUE(window_->set_resizable(false));
  ASSERT_TRUE(GtkHarness::pump_until([] { return js("return innerHeight;") == "450"; }));
  const std::string hidden = controls_out_of_sight().dump();
  ASSERT_NE(hidden.find("Sound on"), std::string::npos) << "the mute row is in sight at once: " << hidden;
  EXPECT_EQ(hidden.find("ENABLE"), std::string::npos) << hidden;

  // The wheel over the panel scrolls it until the mute row is in sight.
  auto [px, py] = centre_of("document.querySelector('.panel')");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(px), str(py)}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([] {
    if (xdotool({"click", "5"}) != 0) return false;
    return controls_out_of_sight().dump().find("Sound on") == std::string::npos;
  })) << controls_out_of_sight().dump();
  EXPECT_EQ(controls_out_of_sight().dump().find("ENABLE"), std::string::npos);
  std::size_t mark = native().calls.size();
  auto [mx, my] = centre_of("document.querySelector('.mute')");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(mx), str(my), "click", "1"}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "toggle_mute").empty(); }));

  // Another tab starts at its top: its first hotkey is in sight.
  auto [tx, ty] =
      centre_of("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('HOTKEYS'))");
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(tx), str(ty), "click", "1"}), 0);
  ASSERT_TRUE(GtkHarness::pump_until(
      [] { return js("return !!document.querySelector('[data-field=toggle_overlay]');") == "true"; }));
  EXPECT_EQ(controls_out_of_sight().dump().find("F9"), std::string::npos) << controls_out_of_sight().dump();

  ASSERT_EQ(js("document.querySelector('[aria-label=\"Log out\"]').click(); return true;"), "true");
  ASSERT_TRUE(GtkHarness::pump_until(
      [] { return js("return document.body.textContent.includes('LOGIN WITH TWITCH');") == "true"; }));
  EXPECT_EQ(controls_out_of_sight(), Json::array());
}

// A laptop's screen (1366 × 768 with a 40 px panel, the window as tall as its work area) and the
// window at its full size: in every tab, while a key is captured (also with the two-line hint),
// and under the session-only notice, the whole view is in the window and scaled as one: no
// control is cut off, none is covered by another region, and the panel has nothing to scroll.
TEST_F(ControlPage, EveryTabIsWholeOnALaptopScreenAndAtFullSize) {
  // What is wrong with the view as shown: controls cut off or covered (named), a panel that scrolls.
  auto problems = [] {
    Json out = controls_out_of_sight();
    Json covered = Json::parse(js(
        "const k = document.documentElement.getBoundingClientRect().width /"
        "  document.body.getBoundingClientRect().width;"
        "const out = [];"
        "for (const el of document.querySelectorAll('button, [role=slider], .row, .help')) {"
        "  const r = el.getBoundingClientRect();"
        "  const hit = document.elementFromPoint((r.left + r.width / 2) * k, (r.top + r.height / 2) * k);"
        "  if (!hit || !(hit === el || el.contains(hit)))"
        "    out.push('covered: ' + (el.getAttribute('aria-label') || el.textContent.replace(/\\s+/g, ' ').trim()));"
        "}"
        "const c = document.querySelector('.content');"
        "if (c.scrollHeight > c.clientHeight + 1) out.push('the panel scrolls');"
        "return out;"));
    for (auto& item : covered) out.push_back(item);
    return out.dump();
  };
  auto show_tab = [](const std::string& label) {
    ASSERT_EQ(js("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('" + label +
                 "')).click(); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                 "return true;"),
              "true");
  };
  auto settled = [&](const std::string& what) {
    // The view scales itself after a change of its content: wait until nothing is amiss.
    EXPECT_TRUE(GtkHarness::pump_until([&] { return problems() == "[]"; }, 5s)) << what << ": " << problems();
  };

  // The window made fixed at the full width and this height, and the page laid out at it.
  const auto fix_height = [](int height) {
    ASSERT_TRUE(window_->set_resizable(true));
    ASSERT_TRUE(window_->set_logical_size(607, height));
    ASSERT_TRUE(window_->set_resizable(false));
    ASSERT_TRUE(GtkHarness::pump_until([&] { return js("return innerHeight;") == std::to_string(height); }));
  };
  for (int height : {690, 823}) {
    SCOPED_TRACE("window height " + std::to_string(height));
    ASSERT_NO_FATAL_FAILURE(fix_height(height));
    for (const char* tab : {"CONFIGURE", "SYSTEM", "HOTKEYS"}) {
      show_tab(tab);
      settled(tab);
    }
    show_hotkeys_tab();
    start_capture("volume_up");
    settled("capturing");
    ASSERT_EQ(xdotool({"key", "k"}), 0);  // refused: the hint takes two lines
    ASSERT_TRUE(GtkHarness::pump_until([] { return cap_text("volume_up") == "\"ADD CTRL, ALT OR SUPER\""; }));
    settled("capturing, with the hint");
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(GtkHarness::pump_until([] { return js("return !document.querySelector('.capture-box');") == "true"; }));
  }

  // Signed in again with a session the keyring did not keep: the notice comes above the tab.
  ASSERT_NO_FATAL_FAILURE(sign_in_for_this_session_only());
  for (int height : {690, 823}) {
    SCOPED_TRACE("window height " + std::to_string(height) + ", session-only notice");
    ASSERT_NO_FATAL_FAILURE(fix_height(height));
    for (const char* tab : {"HOTKEYS", "SYSTEM", "CONFIGURE"}) {
      show_tab(tab);
      settled(tab);
    }
  }
  native().answers["bootstrap"]["sessionSaved"] = true;
}

// The "Log out" hint goes with the button. Signing out waits on the keyring, and a hand on the
// mouse moves it meanwhile: the hint shown then must not outlive the button.
TEST_F(ControlPage, LogOutHintLeavesWithTheButton) {
  native().delays["logout"] = 1500;
  const std::string button = "document.querySelector('[aria-label=\"Log out\"]')";
  auto [lx, ly] = centre_of(button);
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(lx - 3), str(ly - 3), "mousemove", "--sync", str(lx), str(ly)}), 0);
  EXPECT_TRUE(GtkHarness::pump_until([&] {
    return js("const hint = getComputedStyle(" + button + ", '::after');"
              "return hint.content.includes('Log out') && hint.opacity === '1';") == "true";
  })) << "the button does not say what it does";

  std::size_t mark = native().calls.size();
  ASSERT_EQ(xdotool({"click", "1"}), 0);
  ASSERT_TRUE(GtkHarness::pump_until([&] { return !native().since(mark, "logout").empty(); }));
  ASSERT_EQ(xdotool({"mousemove", "--sync", str(lx + 1), str(ly)}), 0);
  ASSERT_TRUE(GtkHarness::pump_until(
      [] { return js("return document.body.textContent.includes('LOGIN WITH TWITCH');") == "true"; }));
  EXPECT_FALSE(GtkHarness::pump_until([] { return gtk_popup_shown(true); }, std::chrono::seconds(2)))
      << "a tooltip is on screen after signing out";
  native().delays.clear();
}

}  // namespace
}  // namespace veyrola
