/*
 * Builds the monitor list by joining two queries: the monitors supply order, size and position,
 * and the display paths supply names. `list_monitors` first lets `build_name_map` index the names
 * by position, then has `describe_monitor` look each monitor up in that map. Both append to one
 * report, which is compared with the previous one to decide whether it is logged.
 */
#include "overlay/monitors.hpp"

#include <fmt/format.h>

#include "support/log.hpp"

namespace veyrola::overlay {
namespace {

constexpr std::string_view kJoin = " / ";

// Length of the white-space character at the start / end of `s`, or 0.
size_t leading_space(std::string_view s) {
  // Each entry is the UTF-8 form of one character, 2 or 3 bytes long; `trailing_space` relies on
  // these lengths.
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return 0;
  unsigned char c = s[0];
  // The range 0x09 to 0x0D runs from tab to carriage return.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (auto w : kMultiByte)
    if (s.starts_with(w)) return w.size();
  return 0;
}
size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s.back();
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // The last byte alone does not identify a longer character, so the last 2 and then 3 bytes are
  // tried. The match must fill that tail exactly: for U+3000 (E3 80 80) the 2-byte try finds
  // nothing and the 3-byte try returns 3.
  for (size_t n = 2; n <= 3 && n <= s.size(); ++n)
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// Compares whole pieces, which a plain substring search would not: "Left" is not a piece of "Left
// Wide / Right", but "Right" is.
bool has_piece(std::string_view joined, std::string_view name) {
  size_t start = 0;
  while (true) {
    size_t at = joined.find(kJoin, start);
    // Without a further separator the piece runs to the end of the text, so the last name is
    // compared too before giving up.
    if (joined.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start) == name) return true;
    if (at == std::string_view::npos) return false;
    start = at + kJoin.size();
  }
}

}  // namespace

// Each pass removes one character, so text made up of white space alone ends as an empty string.
std::string trim_white_space(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

NameMap build_name_map(const std::vector<shell::DisplayPath>& paths, MonitorReport& report) {
  NameMap names;
  report.push_back(fmt::format("monitors: XRandR returned {} active output(s)", paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& path = paths[i];
    // Without a source mode there is no position to use as the key, so the path is reported and
    // left out.
    if (!path.source_position) {
      report.push_back(fmt::format("monitors: path {} target id={} \u2014 NO source mode (idx={})", i,
                                   path.target_id, path.source_mode_index));
      continue;
    }
    const auto pos = *path.source_position;
    if (!path.name) {
      report.push_back(fmt::format("monitors: path {} pos=({},{}) target id={} \u2014 no monitor name in its EDID", i,
                                   pos.x, pos.y, path.target_id));
      continue;
    }
    std::string name = trim_white_space(*path.name);
    report.push_back(
        fmt::format("monitors: path {} pos=({},{}) target id={} name='{}'", i, pos.x, pos.y, path.target_id, name));
    // Skipped after its report line is written. An empty entry in the map would make a later name
    // at this position read " / B".
    if (name.empty()) continue;
    auto [it, inserted] = names.try_emplace(pos, name);
    // Outputs that show the same area share a position, so their names are joined: "A" and then
    // "B" at (0,0) give "A / B", and another "A" adds nothing.
    if (!inserted && !has_piece(it->second, name)) it->second += std::string(kJoin) + name;
  }
  return names;
}

MonitorEntry describe_monitor(std::uint64_t index, const shell::Monitor& monitor, const NameMap& names,
                              std::optional<shell::PhysicalPosition> primary, MonitorReport& report) {
  MonitorEntry entry;
  entry.index = index;
  entry.width = monitor.size.width;
  entry.height = monitor.size.height;
  // When the primary position is unknown, no entry is marked.
  entry.primary = primary && *primary == monitor.position;
  auto it = names.find(monitor.position);
  // A position without a usable name falls back to a number counted from one: index 0 becomes
  // "Display 1".
  if (it != names.end() && !trim_white_space(it->second).empty()) entry.label = it->second;
  else entry.label = fmt::format("Display {}", index + 1);
  report.push_back(fmt::format("monitors: card {} pos=({},{}) size={}x{} primary={} -> label='{}'", index,
                               monitor.position.x, monitor.position.y, entry.width, entry.height, entry.primary,
                               entry.label));
  return entry;
}

shell::Json serialize_monitor_entry(const MonitorEntry& entry) {
  shell::Json j = shell::Json::object();
  // Stays zero-based, unlike the number in a fallback label.
  j["index"] = entry.index;
  j["label"] = entry.label;
  j["width"] = entry.width;
  j["height"] = entry.height;
  j["primary"] = entry.primary;
  return j;
}

std::vector<MonitorEntry> list_monitors(shell::App& app, Guarded<MonitorReport>& last_written) {
  MonitorReport report;
  NameMap names;
  // If this query fails the map stays empty and the monitors get their numbered labels.
  if (auto paths = app.display_paths()) names = build_name_map(*paths, report);
  std::optional<shell::PhysicalPosition> primary;
  // The first test covers a failed query, the second a desktop that has no primary monitor.
  if (auto p = app.primary_monitor(); p && *p) primary = (*p)->position;
  std::vector<shell::Monitor> monitors;
  if (auto m = app.available_monitors()) monitors = std::move(*m);
  std::vector<MonitorEntry> entries;
  for (size_t i = 0; i < monitors.size(); ++i)
    entries.push_back(describe_monitor(i, monitors[i], names, primary, report));
  // The page asks every 2 s; repeating an unchanged report would push everything else out of the
  // size-capped log. A change (a monitor added, moved or renamed) is written whole.
  auto last = last_written.lock();
  // The order of lines counts too, so the same monitors listed in another order are written again.
  if (*last != report) {
    for (const auto& line : report) log::info(log::target::monitors, "{}", line);
    *last = std::move(report);
  }
  return entries;
}

}  // namespace veyrola::overlay
