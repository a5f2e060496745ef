// The sign-in success page renders completely with no network and no script: it is loaded into a
// web view whose page scripts are off, every request it makes is recorded, and a snapshot is
// written to the build folder (success-page.png) for a look.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/sign_in.hpp"

namespace {

// State shared between the test body and the WebKit callbacks, which receive its address as user
// data and write to it while the main loop is being pumped. The test reads a field only after the
// flag that announces it has changed.
struct Render {
  bool loaded = false;
  bool done = false;
  std::vector<std::string> requests;
  std::string probe;
  cairo_surface_t* snapshot = nullptr;
};

// Pumps the default main loop until a callback sets the flag, which is taken by reference so that
// the change is seen here. Each of the 3000 rounds drains the pending events and then sleeps 5 ms,
// so a flag that stays false gives up after at least 15 seconds and returns false.
bool spin_until(const bool& flag) {
  for (int i = 0; i < 3000 && !flag; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return flag;
}

TEST(SuccessPage, RendersWithoutNetworkOrScript) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string page = veyrola::services::success_page("2.0.9");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("__VYR_VERSION__"), std::string::npos);
  // The first line feed must sit right after the first carriage return: with CR at 15 and LF at
  // 16, both sides are 16. A page with no line end fails too, as npos differs from npos + 1, which
  // wraps to 0.
  EXPECT_EQ(page.find("\n"), page.find("\r\n") + 1) << "CR LF line ends";

  Render r;
  WebKitSettings* settings = webkit_settings_new();
  // Only scripts in the markup are turned off; JavaScript as a whole stays enabled, because the
  // probe below is run through the API.
  webkit_settings_set_enable_javascript_markup(settings, FALSE);  // the page's own scripts would not run
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Both handlers are connected before the load starts, so the earliest requests are recorded as
  // well.
  g_signal_connect(view, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* res, WebKitURIRequest*, gpointer data) {
                     static_cast<Render*>(data)->requests.emplace_back(webkit_web_resource_get_uri(res));
                   }),
                   &r);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     if (e == WEBKIT_LOAD_FINISHED) static_cast<Render*>(data)->loaded = true;
                   }),
                   &r);
  // A base address where nothing listens: anything the page tried to fetch would fail.
  webkit_web_view_load_html(view, page.c_str(), "http://127.0.0.1:9/");
  ASSERT_TRUE(spin_until(r.loaded));

  // WebKit runs this text as the body of an async function, hence the bare await and return. Fonts
  // and image are awaited before being measured, and a failed decode is swallowed so that it shows
  // up as wrong sizes in the result. Sorting makes the order of the faces predictable.
  const char* probe = R"JS(
    await document.fonts.ready;
    const img = document.querySelector('.lockup img');
    await img.decode().catch(() => {});
    const mascot = getComputedStyle(document.querySelector('.peek i.m')).backgroundImage;
    return JSON.stringify({
      faces: [...document.fonts].map(f => f.weight + ':' + f.status).sort(),
      h1Font: document.fonts.check('900 34px Poppins'),
      wordmark: [img.naturalWidth, img.naturalHeight, img.alt],
      mascot: mascot.startsWith('url("data:image/png;base64,'),
      version: document.querySelector('.foot .v').textContent,
      heading: document.querySelector('h1').textContent,
      scripts: document.scripts.length,
      shapes: document.querySelectorAll('.wp').length,
    });
  )JS";
  webkit_web_view_call_async_javascript_function(
      view, probe, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* rr = static_cast<Render*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          char* s = jsc_value_to_string(v);
          rr->probe = s;
          g_free(s);
          g_object_unref(v);
        } else {
          // The failure text is not valid JSON, so the parse below discards it and the assertion
          // prints it.
          rr->probe = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        // Set on failure too, so an error ends the wait at once instead of running into the
        // timeout.
        rr->done = true;
      },
      &r);
  ASSERT_TRUE(spin_until(r.done));
  auto probe_json = nlohmann::json::parse(r.probe, nullptr, false);
  ASSERT_FALSE(probe_json.is_discarded()) << r.probe;
  EXPECT_EQ(probe_json["faces"], nlohmann::json({"600:loaded", "900:loaded"}));
  EXPECT_EQ(probe_json["h1Font"], true);
  EXPECT_EQ(probe_json["wordmark"], nlohmann::json({700, 179, "Veyrola"}));
  EXPECT_EQ(probe_json["mascot"], true);
  EXPECT_EQ(probe_json["version"], "v2.0.9");
  EXPECT_EQ(probe_json["heading"], "Login successful!");
  EXPECT_EQ(probe_json["scripts"], 0);
  EXPECT_EQ(probe_json["shapes"], 18);
  for (const auto& uri : r.requests)
    EXPECT_TRUE(uri.starts_with("data:") || uri == "http://127.0.0.1:9/") << "the page asked the network for " << uri;

  bool shot = false;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* rr = static_cast<Render*>(data);
        rr->snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        // Here the flag means "snapshot pending": clearing it ends the loop below even when the
        // snapshot failed and is null.
        rr->loaded = false;
      },
      &r);
  // Raising the flag after the request is in time, since the callback only runs once the loop
  // below iterates the main context.
  r.loaded = true;
  for (int i = 0; i < 3000 && r.loaded; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  shot = r.snapshot != nullptr;
  ASSERT_TRUE(shot);
  std::string out = std::string(VEYROLA_BINARY_DIR) + "/success-page.png";
  EXPECT_EQ(cairo_surface_write_to_png(r.snapshot, out.c_str()), CAIRO_STATUS_SUCCESS);
  // The background is the page's violet gradient, not a blank white or black page.
  cairo_surface_flush(r.snapshot);
  unsigned char* px = cairo_image_surface_get_data(r.snapshot);
  int stride = cairo_image_surface_get_stride(r.snapshot);
  ASSERT_NE(px, nullptr);
  // Row 10, column 10, at four bytes per pixel. White, black and grey have equal channels, so the
  // strict comparisons reject them.
  const unsigned char* corner = px + 10 * stride + 10 * 4;  // BGRA
  EXPECT_GT(corner[0], corner[1]) << "blue above green in the violet";
  EXPECT_GT(corner[2], corner[1]) << "red above green in the violet";
  cairo_surface_destroy(r.snapshot);
  gtk_widget_destroy(window);
  g_object_unref(settings);
}

}  // namespace
