/*
 * Connects WebKit's custom scheme handling to the embedded files. register_scheme installs the
 * handler with the app as its data; each request is then checked for its view, looked up through
 * serve_asset and finished once, with an error or a response.
 */
#include "shell/gtk/app_scheme.hpp"

#include <webkit2/webkit2.h>

#include "shell/assets.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace veyrola::shell::gtk {
namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* app = static_cast<GtkShellApp*>(user_data);
  // The app's files are for the views that show its pages: a web page (the overlay's, or a frame
  // in it) can neither load nor read them.
  if (!shows_app_pages(webkit_uri_scheme_request_get_web_view(request))) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this page"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A path that matches no file still gets the page shell with status 200; the error below means a
  // missing shell or a file that cannot be decoded.
  auto served = serve_asset(app->context().assets, path ? path : "/");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new copies the body, because WebKit may read the stream after this function has
  // returned and `served` is gone.
  GBytesPtr bytes(g_bytes_new(served->body.data(), served->body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void GtkShellApp::register_scheme() {
  web_context_ = webkit_web_context_get_default();
  // The handler gets `this` as a raw pointer with no destroy notify, so the app must outlive the
  // requests for this scheme.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace veyrola::shell::gtk
