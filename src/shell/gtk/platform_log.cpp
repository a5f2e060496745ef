// GLib's structured log writer, pointed at the program's logging facade: GLib, GTK, GDK and
// WebKit's own messages land in veyrola.log under their log domain (target "glib" without one),
// at the facade's level for theirs. Debug and info messages stay as quiet as GLib keeps them
// (G_MESSAGES_DEBUG), so the size-limited log is not filled with chatter.
#include <glib.h>

#include <atomic>
#include <string>

#include "shell/gtk/facilities.hpp"
#include "support/log.hpp"

namespace veyrola::shell::gtk {
namespace {

log::Level facade_level(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (level & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

std::string field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_facade(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string domain, message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    else if (key == "MESSAGE") message = field_text(fields[i]);
  }
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) return G_LOG_WRITER_HANDLED;
  if (!log::active()) return g_log_writer_default(level, fields, count, nullptr);
  log::write(facade_level(level), domain.empty() ? "glib" : domain, message);
  if (level & G_LOG_FLAG_FATAL) log::flush();  // GLib aborts right after
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_platform_log() {
  // GLib accepts a writer once per process.
  static std::atomic<bool> routed{false};
  if (routed.exchange(true)) return;
  g_log_set_writer_func(write_to_facade, nullptr, nullptr);
}

}  // namespace veyrola::shell::gtk
