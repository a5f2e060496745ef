#pragma once
// Startup-notification ids: what a launcher hands the program it starts (DESKTOP_STARTUP_ID), so
// that the window the start brings forward gets the focus as the answer to the launching click.
// An id is the launcher's name for that start and carries the click's X server time at its end
// ("…_TIME<decimal>"); "_TIME<decimal>" alone names no start, only the time.
#include <cstdint>
#include <string>
#include <string_view>

namespace veyrola::shell {

// The X server time an id carries, or 0 when it carries none.
std::uint32_t startup_id_time(std::string_view id);
// An id made of the time alone.
std::string startup_id_for_time(std::uint32_t time);
// True for an id that names a start of a launcher's (it is not a time alone).
bool startup_id_names_a_start(std::string_view id);
// True for an id the program hands on: printable ASCII without blanks, at most 256 bytes.
bool startup_id_is_valid(std::string_view id);

}  // namespace veyrola::shell
