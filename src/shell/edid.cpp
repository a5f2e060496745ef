/*
 * Finds a monitor's name by scanning the four 18-byte descriptors of an EDID base block and
 * returning the text of the first name descriptor.
 */
#include "shell/edid.hpp"

#include <algorithm>
#include <array>

namespace veyrola::shell {

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
  static constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // The size test comes first: it covers the header comparison and the last descriptor, which ends
  // at 108 + 18 = 126.
  if (edid.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) return std::nullopt;
  for (size_t offset : {54u, 72u, 90u, 108u}) {
    auto d = edid.subspan(offset, 18);
    // A display descriptor has a zero pixel clock; 0xFC is the monitor name.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (std::uint8_t c : d.subspan(5, 13)) {
      // A name that fills all 13 bytes has no terminator.
      if (c == 0x0A || c == 0x00) break;
      if (c < 0x80) name.push_back(static_cast<char>(c));
      else name += "\uFFFD";
    }
    return name;
  }
  return std::string();
}

}  // namespace veyrola::shell
