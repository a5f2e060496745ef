#pragma once
// Reading a monitor's own name from its EDID block.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veyrola::shell {

// The text of the monitor-name descriptor (tag 0xFC) as UTF-8, untrimmed, up to its line feed;
// bytes outside ASCII read as U+FFFD. Empty when the block has no such descriptor; none when the
// block is not an EDID base block.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace veyrola::shell
