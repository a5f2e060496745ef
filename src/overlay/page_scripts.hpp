#pragma once
// Scripts the program injects into the overlay page: the master volume/mute script installed at
// document start, and the calls that change volume, mute, opacity and the on-screen text.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace veyrola::overlay {

// A percentage written as a fraction: volume with 4 digits (limited to 100), opacity with 2.
std::string volume_number(std::uint8_t volume);
std::string opacity_number(std::uint8_t opacity);

std::string build_audio_init_script(std::uint8_t volume, bool muted);

// The texts evaluated in the page by the operations below.
std::string apply_audio_script(std::uint8_t volume, bool muted);
std::string apply_opacity_script(std::uint8_t opacity);
Result<std::string> show_osd_script(std::string_view text);

// Each fails only when the script cannot be handed to the web view (or, for the on-screen text,
// when the text cannot be written as a JSON string).
Status apply_audio(shell::Window& window, std::uint8_t volume, bool muted);
Status apply_opacity(shell::Window& window, std::uint8_t opacity);
Status show_osd(shell::Window& window, std::string_view text);

// A JSON string literal of the text; fails on text that is not UTF-8.
Result<std::string> json_string_literal(std::string_view text);

}  // namespace veyrola::overlay
