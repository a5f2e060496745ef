// The overlay window: shown (built, or sent to a new page and shown), placed on its monitor and
// placed again when the monitors change, and closed. The window itself, found by its label, is the
// overlay's only state besides the monitor index it was last shown with.
#include <algorithm>

#include <fmt/format.h>

#include "overlay/overlay.hpp"
#include "overlay/overlay_recovery.hpp"
#include "overlay/page_scripts.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace veyrola::overlay {
namespace {

// The first `count` characters (code points) of a UTF-8 text.
std::string_view head_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

shell::WebviewWindowOptions overlay_window_options(const std::string& url, std::uint8_t volume, bool muted) {
  shell::WebviewWindowOptions o;
  o.label = std::string(kLabel);
  o.url = url;
  o.external = true;
  o.init_scripts.push_back({build_audio_init_script(volume, muted), true});
  o.skip_taskbar = true;
  o.shadow = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focused = false;
  // No window manager's frame, tiling or focus: over the game, exactly on its monitor, never
  // between the game and the keyboard, and no click lands on it.
  o.unmanaged = true;
  o.ignore_cursor_events = true;
  // Turning the overlay off and on again is the common case: keep its web process warm.
  o.keep_warm = true;
  return o;
}

}  // namespace

Status place_overlay_on_monitor(shell::App& app, shell::Window& window, std::uint64_t monitor_index) {
  auto monitors = app.available_monitors();
  if (!monitors) return fail(monitors.error());
  if (monitors->empty()) return fail("no monitors available");
  const auto& monitor = (*monitors)[std::min<std::uint64_t>(monitor_index, monitors->size() - 1)];
  if (auto ok = window.set_position(monitor.position); !ok) return ok;
  return window.set_size(monitor.size);
}

Status show_overlay(shell::App& app, std::string_view url, std::uint64_t monitor_index, std::uint8_t opacity,
                    std::uint8_t volume, bool muted) {
  // A password in the address stays out of the log.
  const std::string shown = url::without_credentials(url);
  log::info(log::target::overlay, "show_overlay: monitor={} opacity={} url_len={} url_head={}", monitor_index, opacity,
            shown.size(), head_chars(shown, 40));
  auto parsed = url::parse(url);
  if (!parsed) {
    log::error(log::target::overlay, "show_overlay: invalid/empty overlay url (len={})", url.size());
    return fail(fmt::format("invalid overlay url: {}", url));
  }
  const std::string href = parsed->href();
  // Without a compositing manager the page's clear pixels show black over the whole monitor.
  if (!app.screen_composited()) {
    log::warn(log::target::overlay, "show_overlay: no compositing manager runs on this screen \u2014 start one "
              "(your desktop's compositor, or picom) and enable the overlay again");
    return fail(std::string(kNeedsCompositor));
  }

  std::shared_ptr<shell::Window> window = app.get_window(kLabel);
  // A window whose page has ended has nothing left to navigate: it makes way for a new one.
  if (window && window->page_ended()) {
    if (auto ok = window->destroy(); !ok) return ok;
    window = nullptr;
  }
  if (window) {
    auto literal = json_string_literal(href);
    if (!literal) return fail(literal.error());
    if (auto ok = window->eval(fmt::format("window.location.replace({})", *literal)); !ok) return ok;
    if (auto ok = window->show(); !ok) return ok;
  } else {
    log::info(log::target::overlay, "show_overlay: creating overlay WebKitGTK window");
    auto built = app.build_window(overlay_window_options(href, volume, muted));
    if (!built) {
      log::error(log::target::overlay, "show_overlay: overlay window build failed: {}", built.error());
      return fail(built.error());
    }
    log::info(log::target::overlay, "show_overlay: overlay window created");
    window = *built;
    watch_overlay_page(app, window);
    if (auto ok = window->set_ignore_cursor_events(true); !ok) return ok;
  }

  if (auto placement = app.try_state<OverlayPlacement>()) placement->monitor_index.store(monitor_index);
  if (auto ok = place_overlay_on_monitor(app, *window, monitor_index); !ok) return ok;
  if (auto ok = apply_opacity(*window, opacity); !ok) return ok;
  return apply_audio(*window, volume, muted);
}

void follow_monitor_changes(shell::App& app) {
  auto placement = std::make_shared<OverlayPlacement>();
  if (!app.manage(placement)) return;  // already followed
  app.on_monitors_changed([&app, placement] {
    auto window = app.get_window(kLabel);
    if (!window) return;
    const auto index = placement->monitor_index.load();
    if (auto placed = place_overlay_on_monitor(app, *window, index); !placed) {
      log::warn(log::target::overlay, "monitors changed: overlay not placed again: {}", placed.error());
      return;
    }
    log::info(log::target::overlay, "monitors changed: overlay placed again (monitor={})", index);
  });
}

Status close_overlay(shell::App& app) {
  auto window = app.get_window(kLabel);
  if (!window) return {};
  log::info(log::target::overlay, "close_overlay: destroying overlay window (socket closes \u2192 channel offline)");
  return window->destroy();
}

}  // namespace veyrola::overlay
