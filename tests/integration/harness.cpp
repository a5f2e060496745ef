#include "harness.hpp"

#include <brotli/encode.h>

#include <deque>

#include "shell/gtk/main_thread.hpp"

namespace veyrola::testing {

shell::EmbeddedAssets GtkHarness::make_assets(const std::map<std::string, std::string>& files) {
  static std::deque<std::string> storage;
  static std::deque<std::vector<shell::EmbeddedFile>> tables;
  std::vector<shell::EmbeddedFile> table;
  for (const auto& [path, content] : files) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const uint8_t*>(content.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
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
  static shell::gtk::GtkShellApp* instance = [&] {
    shell::Builder builder;
    builder.facilities = options.facilities;
    builder.invoke_handler = options.invoke_handler;
    builder.logging.file.clear();
    shell::Context ctx;
    ctx.identifier = "com.korvane.veyrola";
    ctx.product_name = "veyrola";
    ctx.package = {"veyrola", "2.0.9", "", "", "veyrola"};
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
    if (options.grants) ctx.grants = *options.grants;
    auto* app = new shell::gtk::GtkShellApp(std::move(builder), std::move(ctx));
    app->start();
    return app;
  }();
  return *instance;
}

bool GtkHarness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void GtkHarness::pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

namespace {
struct JsCall {
  bool done = false;
  Result<std::string> result = fail("not finished");
};
}  // namespace

Result<std::string> GtkHarness::run_js(shell::Window& window, const std::string& body, std::chrono::milliseconds timeout) {
  auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(&window);
  if (!w) return fail("not a GTK window");
  auto* call = new JsCall();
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
        c->done = true;
      },
      call);
  bool finished = pump_until([&] { return call->done; }, timeout);
  if (!finished) return fail("script timed out");  // `call` is left to the late callback
  auto result = std::move(call->result);
  delete call;
  return result;
}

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

bool GtkHarness::wait_loaded(shell::Window& window, std::chrono::milliseconds timeout) {
  auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(&window);
  if (!w) return false;
  return pump_until([&] { return !webkit_web_view_is_loading(w->web_view()) && webkit_web_view_get_uri(w->web_view()); },
                    timeout);
}

}  // namespace veyrola::testing
