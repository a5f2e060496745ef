/*
 * Starts the one app of a test process and drives it from the test's own thread of control.
 * Nothing here enters a blocking main loop: waits for scripts, page loads and child processes go
 * through pump_until, which turns the default GLib context until a condition holds or time runs
 * out. Callbacks therefore run only while a test is pumping, and whatever they write to must
 * outlive a wait that timed out. Page commands are sent by building a script with invoke_js and
 * handing it to run_js.
 */
#include "harness.hpp"

#include "support/web_processes.hpp"

#include <brotli/encode.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

#include "shell/gtk/main_thread.hpp"

// Xlib last: it defines macros (Status among them) that clash with our names.
#include <gdk/gdkx.h>

namespace veyrola::testing {

// The table entries point into the stored strings, so these live in static deques: push_back on a
// deque leaves existing elements where they are, while a growing vector would move them.
shell::EmbeddedAssets GtkHarness::make_assets(const std::map<std::string, std::string>& files) {
  static std::deque<std::string> storage;
  static std::deque<std::vector<shell::EmbeddedFile>> tables;
  std::vector<shell::EmbeddedFile> table;
  for (const auto& [path, content] : files) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
    // Goes in as the buffer's capacity and comes back as the compressed length, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const uint8_t*>(content.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    // The bytes go in before the path, so the path is the last element and the bytes the one
    // before it.
    storage.push_back(std::move(out));
    storage.push_back(path);
    const std::string& key = storage.back();
    const std::string& bytes = storage[storage.size() - 2];
    table.push_back({key, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }
  tables.push_back(std::move(table));
  shell::EmbeddedAssets assets;
  assets.files = tables.back();
  return assets;
}

shell::gtk::GtkShellApp& GtkHarness::app(const HarnessOptions& options) {
  // The static initialiser runs once, on the first call. The app is never deleted, so no
  // destructor runs for it at exit.
  static shell::gtk::GtkShellApp* instance = [&] {
    shell::Builder builder;
    builder.facilities = options.facilities;
    builder.invoke_handler = options.invoke_handler;
    builder.logging.file.clear();
    shell::Context ctx;
    ctx.identifier = "com.korvane.veyrola";
    ctx.product_name = "veyrola";
    ctx.package = {"veyrola", "2.0.9", "", "", "veyrola"};
    // A ready table wins over files, and with neither the app has a single page titled "t".
    ctx.assets = options.assets ? *options.assets
                                : make_assets(options.files.empty() ? std::map<std::string, std::string>{
                                                                          {"/index.html", "<!doctype html><title>t</title>"}}
                                                                    : options.files);
    shell::Grant control;
    control.windows = {"control"};
    for (const char* name : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                             "plugin:opener|open_url", "plugin:process|restart"})
      ctx.grants.allowed.emplace_back(name, std::vector<shell::Grant>{control});
    ctx.grants.own_commands = control;
    ctx.grants.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    // Given grants replace all the defaults above rather than add to them.
    if (options.grants) ctx.grants = *options.grants;
    ctx.dev_server = options.dev_server;
    auto* app = new shell::gtk::GtkShellApp(std::move(builder), std::move(ctx));
    app->start();
    return app;
  }();
  return *instance;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. It is called again on every round and may be used to refresh values the caller reads.
// The deadline is checked only between iterations, so a slow callback can overrun it.
bool GtkHarness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Sleeps 2 ms only when nothing was dispatched; pending events are worked off without delay.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void GtkHarness::pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

namespace {
// Shared by run_js and its callback, on the heap because the callback may come after run_js has
// returned.
struct JsCall {
  bool done = false;
  Result<std::string> result = fail("not finished");
};
}  // namespace

Result<std::string> GtkHarness::run_js(shell::Window& window, const std::string& body, std::chrono::milliseconds timeout) {
  auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(&window);
  if (!w) return fail("not a GTK window");
  auto* call = new JsCall();
  // The inner function lets the body use return and await. undefined is turned into null, since
  // JSON.stringify gives no text for it. The body must not end in a // comment, which would
  // swallow the closing text on the same line.
  std::string wrapped = "const __r = await (async () => {" + body + "})(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      w->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<JsCall*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          c->result = fail(error ? error->message : "script failed");
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          c->result = std::string(text ? text : "null");
          g_free(text);
          g_object_unref(value);
        }
        // Set last, after the result is in place, as it ends the wait in run_js.
        c->done = true;
      },
      call);
  bool finished = pump_until([&] { return call->done; }, timeout);
  if (!finished) return fail("script timed out");  // `call` is left to the late callback
  auto result = std::move(call->result);
  // Freed here only when the callback has already run.
  delete call;
  return result;
}

// With id 123 the page sends '123 {"cmd":"grow_window","args":{"delta":57}}' and takes the reply
// starting with '123 ', parsing from character 4 on. The listener is added before the event is
// dispatched, so an immediate reply is not missed. args is pasted as JavaScript, so it may be a
// typed array, which travels as base64 bytes. The five-second limit lies below run_js's default
// ten, so "no answer" arrives before that wait gives up.
std::string GtkHarness::invoke_js(const std::string& cmd, const std::string& args) {
  // What the page library does: a "vyr-invoke" event on the document, answered by "vyr-reply".
  return "const id = String(Math.floor(Math.random() * 1e9));"
         "return await new Promise((resolve) => {"
         "  const onReply = (e) => { const d = e.detail;"
         "    if (typeof d !== 'string' || !d.startsWith(id + ' ')) return;"
         "    document.removeEventListener('vyr-reply', onReply);"
         "    const a = JSON.parse(d.slice(id.length + 1)); resolve({ok: !!a.ok, value: a.value}); };"
         "  document.addEventListener('vyr-reply', onReply);"
         "  const args = " + args + ";"
         "  const body = {cmd: " + shell::Json(cmd).dump() + "};"
         "  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))"
         "    body.bytes = btoa(String.fromCharCode(...new Uint8Array(args.buffer || args, args.byteOffset || 0, args.byteLength)));"
         "  else body.args = args;"
         "  document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: id + ' ' + JSON.stringify(body)}));"
         "  setTimeout(() => resolve('no answer'), 5000);"
         "});";
}

int GtkHarness::run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  std::vector<char*> args;
  // These pointers borrow from argv, and the list must end in a null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib would collect the child itself and the watch below would get no
  // status.
  if (!g_spawn_async(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
    g_error_free(error);
    return -1;
  }
  // The watch outlives a time-out: it owns its own reference to where the status goes.
  auto status = std::make_shared<std::optional<int>>();
  // The status is in waitpid's form: exit code 0 gives 0, exit code 1 gives 256 on Linux.
  g_child_watch_add(pid, +[](GPid p, gint st, gpointer data) {
    **static_cast<std::shared_ptr<std::optional<int>>*>(data) = st;
    g_spawn_close_pid(p);
    delete static_cast<std::shared_ptr<std::optional<int>>*>(data);
  }, new std::shared_ptr<std::optional<int>>(status));
  if (!pump_until([&] { return status->has_value(); }, timeout)) return -1;
  return **status;
}

std::shared_ptr<shell::Window> GtkHarness::open_page(shell::App& app, const std::string& label, const std::string& url,
                                                     double width, double height) {
  shell::WebviewWindowOptions o;
  o.label = label;
  o.url = url;
  o.width = width;
  o.height = height;
  auto built = app.build_window(o);
  if (!built) {
    std::fprintf(stderr, "open_page: the window '%s' could not be built: %s\n", label.c_str(), built.error().c_str());
    return nullptr;
  }
  if (!wait_loaded(**built)) {
    std::fprintf(stderr, "open_page: the page of '%s' did not load\n", label.c_str());
    return nullptr;
  }
  return *built;
}

void GtkHarness::drop_spare(shell::gtk::GtkShellApp& app, const std::string& label) {
  auto spare = app.take_spare(label);
  if (!spare) return;
  // Counted before the view is destroyed, so that the wait can see the number fall. The wait's
  // result is not used: after three seconds the test goes on either way.
  const auto running = web_processes().size();
  gtk_widget_destroy(GTK_WIDGET(spare->window));
  pump_until([&] { return web_processes().size() < running; }, 3s);
}

bool GtkHarness::wait_loaded(shell::Window& window, std::chrono::milliseconds timeout) {
  auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(&window);
  if (!w) return false;
  return pump_until(
      [&] {
        // Not loading is also true of a view that has yet to start, so a URI is required as well.
        return !w->page_to_come() && !webkit_web_view_is_loading(w->web_view()) && webkit_web_view_get_uri(w->web_view());
      },
      timeout);
}

// Reads the hints back from the X server instead of asking GTK. A window without a GdkWindow or
// without hints counts as resizable.
bool GtkHarness::user_may_resize(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return true;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &hints, &supplied)) return true;
  const long both = PMinSize | PMaxSize;
  // A limit counts only when its flag is set. Least and most both 607 × 880 give false; a
  // difference in either direction gives true.
  return (hints.flags & both) != both || hints.min_width != hints.max_width || hints.min_height != hints.max_height;
}

}  // namespace veyrola::testing
