// Idle floor (not a test): the least the engine costs to keep the same built page on screen. A bare
// GTK window of the control window's size with one WebKit web view, nothing of the program around
// it, showing the embedded page from a scheme of its own (no native side: the page stays on its
// signed-out view). Argument: "gl" for the engine's default GL compositing, "nogl" for compositing
// off; or "overlay URL": no control window, the bare overlay of floor.cpp showing that page.
// Prints "idle_cpu_percent floor-<arg> <value>". Run through tests/bench/idle.sh.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/bare_overlay.hpp"
#include "bench/idle_cpu.hpp"
#include "context/context.hpp"
#include "shell/assets.hpp"

using namespace std::chrono_literals;

namespace {

veyrola::shell::EmbeddedAssets& assets() {
  static veyrola::shell::EmbeddedAssets a = veyrola::context::embedded_assets();
  return a;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto served = veyrola::shell::serve_asset(assets(), webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), served->content_type.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "gl";
  if (mode != "gl" && mode != "nogl" && !(mode == "overlay" && argc > 2)) {
    std::fprintf(stderr, "usage: idle_floor gl|nogl|overlay URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  if (mode == "overlay") {
    veyrola::bench::show_bare_overlay(veyrola::bench::make_bare_overlay(), argv[2]);
    veyrola::bench::run_loop_for(10s);  // load, the first frames; as long as the program settles
    std::printf("idle_cpu_percent floor-overlay %.1f\n", veyrola::bench::tree_cpu_percent(10s));
    std::fflush(stdout);
    std::_Exit(0);
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "floor");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 607, 823);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      mode == "gl" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(window);

  veyrola::bench::run_loop_for(6s);  // load, fonts, the first frames
  std::printf("idle_cpu_percent floor-%s %.1f\n", mode.c_str(), veyrola::bench::tree_cpu_percent(10s));
  std::fflush(stdout);
  std::_Exit(0);
}
