#pragma once
// Owners for GLib, GTK and WebKit handles. Every pointer the backend receives with a reference
// goes into one of these the moment it arrives, so no early return can leak it and nothing is
// released twice. `adopt` takes over a reference the caller was given; `ref` takes a new one on a
// borrowed pointer.
#include <memory>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace veyrola::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GHashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};

// Any GObject (widgets that are not toplevels, web-view parts, GIO objects, pixbufs, …).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// Takes over a reference the caller owns (a `_new` result, a transfer-full return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own on a borrowed object.
template <class T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
inline ScriptReplyPtr ref(WebKitScriptMessageReply* reply) {
  return ScriptReplyPtr(reply ? webkit_script_message_reply_ref(reply) : nullptr);
}

}  // namespace veyrola::shell::gtk
