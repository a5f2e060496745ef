#pragma once
// The monitor list shown by the control page: the shell's monitors in its order, each with the
// name the monitor reports about itself (joined by the top-left position) and the primary mark.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "support/guarded.hpp"

namespace veyrola::overlay {

struct MonitorEntry {
  std::uint64_t index = 0;
  std::string label;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const MonitorEntry&) const = default;
};

struct PositionHash {
  size_t operator()(const shell::PhysicalPosition& p) const {
    return std::hash<std::int64_t>()((static_cast<std::int64_t>(p.x) << 32) ^ static_cast<std::uint32_t>(p.y));
  }
};
// Desktop position → one or more names joined with " / ".
using NameMap = std::unordered_map<shell::PhysicalPosition, std::string, PositionHash>;

// The Info lines of one listing, in order: the query, each path, each monitor card.
using MonitorReport = std::vector<std::string>;

// Builds the map from the display paths in their order, adding a line per path to `report`.
NameMap build_name_map(const std::vector<shell::DisplayPath>& paths, MonitorReport& report);
MonitorEntry describe_monitor(std::uint64_t index, const shell::Monitor& monitor, const NameMap& names,
                              std::optional<shell::PhysicalPosition> primary, MonitorReport& report);
shell::Json serialize_monitor_entry(const MonitorEntry& entry);
// Never fails: problems degrade to missing names or an empty list. Writes the listing's lines to
// the log only when they differ from `last_written`, the lines written last time.
std::vector<MonitorEntry> list_monitors(shell::App& app, Guarded<MonitorReport>& last_written);

// Trims white space (Unicode White_Space) at both ends of a UTF-8 text.
std::string trim_white_space(std::string_view text);

}  // namespace veyrola::overlay
