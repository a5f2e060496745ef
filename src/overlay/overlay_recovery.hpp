#pragma once
// The overlay outlives its page. The page is remote and may crash, be killed, outgrow its memory
// bound or stop answering; the shell then ends its web process and tells the window. While the
// overlay is on, the page is loaded again after a short wait, a few times a minute at most; a page
// that keeps failing turns the overlay off, and the control page is told why. Recovering shows the
// overlay as a show does: it never takes the focus.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace veyrola::overlay {

// The wait before the first reload; each further reload within a minute waits twice as long.
inline constexpr std::chrono::milliseconds kReloadBackoff{1000};
// Reloads within a minute; one more end of the page in that minute turns the overlay off.
inline constexpr std::size_t kReloadsPerMinute = 3;
inline constexpr std::chrono::seconds kReloadWindow{60};
// The event that tells the control page the overlay was turned off: {"reason", "message"}.
inline constexpr std::string_view kStoppedEvent = "overlay-stopped";

// From now on, each end of `window`'s page goes to `overlay_page_ended` (on a worker).
void watch_overlay_page(shell::App& app, const std::shared_ptr<shell::Window>& window);
// What an end of the overlay's page does: nothing while the overlay is off; a reload after the
// back-off; or, past the reloads a minute allows, the overlay turned off and the control page told.
void overlay_page_ended(shell::App& app, std::string_view reason);
// The user turned the overlay on: its page starts with the full allowance of reloads.
void renew_reload_allowance(shell::App& app);
// The message the control page shows when the overlay was turned off for `reason`.
std::string stopped_message(std::string_view reason);

}  // namespace veyrola::overlay
