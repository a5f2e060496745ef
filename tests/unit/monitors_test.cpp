#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "overlay/monitors.hpp"
#include "shell/edid.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace veyrola::overlay {
namespace {

using shell::DisplayPath;
using shell::PhysicalPosition;

DisplayPath named(PhysicalPosition pos, std::uint32_t id, std::string name) { return {id, pos, 0, std::move(name)}; }
DisplayPath unnamed(PhysicalPosition pos, std::uint32_t id) { return {id, pos, 0, std::nullopt}; }
DisplayPath no_source(std::uint32_t id, std::int64_t idx) { return {id, std::nullopt, idx, std::string("Ghost")}; }

TEST(MonitorNameMap, Table) {
  const std::string n64(64, 'N');
  struct Case {
    const char* what;
    std::vector<DisplayPath> paths;
    std::vector<std::pair<PhysicalPosition, std::string>> expected;
  };
  const Case cases[] = {
      {"blanks around a name are trimmed", {named({0, 0}, 1, "  \tDELL U2720Q \u00A0")}, {{{0, 0}, "DELL U2720Q"}}},
      {"two positions, same model: same label each",
       {named({0, 0}, 1, "LG"), named({1920, 0}, 2, "LG")},
       {{{0, 0}, "LG"}, {{1920, 0}, "LG"}}},
      {"duplicated display: names joined in path order",
       {named({0, 0}, 1, "Alpha"), named({0, 0}, 2, "Beta")},
       {{{0, 0}, "Alpha / Beta"}}},
      {"duplicated display with equal names: once", {named({0, 0}, 1, "Same"), named({0, 0}, 2, "Same")}, {{{0, 0}, "Same"}}},
      {"a third name equal to the second piece is not appended",
       {named({0, 0}, 1, "A"), named({0, 0}, 2, "B"), named({0, 0}, 3, "B")},
       {{{0, 0}, "A / B"}}},
      {"a name that only contains a piece is appended",
       {named({0, 0}, 1, "A / B"), named({0, 0}, 2, "B / C")},
       {{{0, 0}, "A / B / B / C"}}},
      {"empty, blank, failed and sourceless paths give no name",
       {named({0, 0}, 1, ""), named({5, 5}, 2, "   "), unnamed({7, 7}, 3), no_source(4, 9)},
       {}},
      {"negative position", {named({-1920, -200}, 1, "Left")}, {{{-1920, -200}, "Left"}}},
      {"a 64-character name is kept whole", {named({0, 0}, 1, n64)}, {{{0, 0}, n64}}},
  };
  for (const auto& c : cases) {
    MonitorReport report;
    auto map = build_name_map(c.paths, report);
    EXPECT_EQ(map.size(), c.expected.size()) << c.what;
    for (const auto& [pos, label] : c.expected) {
      auto it = map.find(pos);
      ASSERT_NE(it, map.end()) << c.what;
      EXPECT_EQ(it->second, label) << c.what;
    }
  }
}

TEST(MonitorNameMap, ReportsEveryPath) {
  MonitorReport report;
  build_name_map({named({-1280, 0}, 7, "  Side "), unnamed({0, 0}, 8), no_source(9, 3)}, report);
  EXPECT_EQ(report, (MonitorReport{
                        "monitors: XRandR returned 3 active output(s)",
                        "monitors: path 0 pos=(-1280,0) target id=7 name='Side'",
                        "monitors: path 1 pos=(0,0) target id=8 \u2014 no monitor name in its EDID",
                        "monitors: path 2 target id=9 \u2014 NO source mode (idx=3)",
                    }));
}

TEST(MonitorList, EntriesInShellOrderWithLabelsAndPrimary) {
  testing::LogCapture logs;
  testing::FakeApp app;
  app.monitors = {{"A", {1920, 0}, {2560, 1440}, 1.0}, {"B", {0, 0}, {3840, 2160}, 1.5}, {"C", {-1280, 0}, {1280, 1024}, 1.0}};
  app.primary_index = 1;
  app.display_path_list = {named({0, 0}, 1, " Main "), named({1920, 0}, 2, "Side"), named({1920, 0}, 3, "Clone")};
  Guarded<MonitorReport> last;
  auto entries = list_monitors(app, last);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (MonitorEntry{0, "Side / Clone", 2560, 1440, false}));
  EXPECT_EQ(entries[1], (MonitorEntry{1, "Main", 3840, 2160, true}));
  EXPECT_EQ(entries[2], (MonitorEntry{2, "Display 3", 1280, 1024, false}));
  EXPECT_EQ(serialize_monitor_entry(entries[1]).dump(),
            R"({"index":1,"label":"Main","width":3840,"height":2160,"primary":true})");
  EXPECT_TRUE(logs.contains(
      "[veyrola_lib::monitors][INFO] monitors: card 2 pos=(-1280,0) size=1280x1024 primary=false -> label='Display 3'"));
}

TEST(MonitorList, FailuresDegrade) {
  testing::LogCapture logs;
  testing::FakeApp app;
  app.monitors = {{"A", {0, 0}, {800, 600}, 1.0}};
  app.display_paths_error = "no display configuration";
  app.primary_index.reset();
  Guarded<MonitorReport> last;
  auto entries = list_monitors(app, last);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (MonitorEntry{0, "Display 1", 800, 600, false}));
  // A failed query logs no path lines.
  for (auto& l : logs.records()) EXPECT_EQ(l.find("XRandR returned"), std::string::npos);

  app.display_paths_error.reset();
  app.display_path_list = {named({0, 0}, 1, "Found")};
  app.monitors_error = "cannot list";
  EXPECT_TRUE(list_monitors(app, last).empty());
}

// The page polls every 2 s: an unchanged listing is not written again, so an idle window cannot
// push the start-up records out of the size-capped log; any change is written whole.
TEST(MonitorList, WritesTheReportOnlyWhenTheAnswerChanged) {
  testing::LogCapture logs;
  testing::FakeApp app;
  app.monitors = {{"A", {0, 0}, {1920, 1080}, 1.0}};
  app.primary_index = 0;
  app.display_path_list = {named({0, 0}, 1, "Main")};
  const std::string t = "[veyrola_lib::monitors][INFO] ";
  const std::vector<std::string> one = {
      t + "monitors: XRandR returned 1 active output(s)",
      t + "monitors: path 0 pos=(0,0) target id=1 name='Main'",
      t + "monitors: card 0 pos=(0,0) size=1920x1080 primary=true -> label='Main'",
  };
  const std::vector<std::string> two = {
      t + "monitors: XRandR returned 1 active output(s)",
      t + "monitors: path 0 pos=(0,0) target id=1 name='Main'",
      t + "monitors: card 0 pos=(0,0) size=1920x1080 primary=true -> label='Main'",
      t + "monitors: card 1 pos=(1920,0) size=1280x1024 primary=false -> label='Display 2'",
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> written;  // all lines of the log afterwards
  };
  auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Step steps[] = {
      {"first listing is written", [] {}, one},
      {"same answer again: nothing new", [] {}, one},
      {"a monitor added: the whole report", [&] { app.monitors.push_back({"B", {1920, 0}, {1280, 1024}, 1.0}); },
       concat({one, two})},
      {"unchanged again", [] {}, concat({one, two})},
      {"back to one monitor: written again", [&] { app.monitors.pop_back(); }, concat({one, two, one})},
  };
  Guarded<MonitorReport> last;
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(list_monitors(app, last).size(), app.monitors.size()) << step.what;
    EXPECT_EQ(logs.records(), step.written) << step.what;
  }
}

std::array<std::uint8_t, 128> edid_with(std::initializer_list<std::pair<int, std::array<std::uint8_t, 18>>> descriptors) {
  std::array<std::uint8_t, 128> e{};
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), e.begin());
  for (auto& [slot, d] : descriptors) std::copy(d.begin(), d.end(), e.begin() + 54 + 18 * slot);
  return e;
}
std::array<std::uint8_t, 18> descriptor(std::uint8_t tag, std::string_view text) {
  std::array<std::uint8_t, 18> d{};
  d[3] = tag;
  for (size_t i = 0; i < 13; ++i) d[5 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
  return d;
}

TEST(EdidName, Table) {
  auto serial_then_name = edid_with({{0, descriptor(0xFF, "SN123")}, {2, descriptor(0xFC, "DELL P2419H\n")}});
  EXPECT_EQ(shell::edid_monitor_name(serial_then_name), "DELL P2419H");
  auto full = edid_with({{1, descriptor(0xFC, "ABCDEFGHIJKLM")}});
  EXPECT_EQ(shell::edid_monitor_name(full), "ABCDEFGHIJKLM");
  auto padded = edid_with({{3, descriptor(0xFC, "Wide\n")}});
  EXPECT_EQ(shell::edid_monitor_name(padded), "Wide");  // the padding after the line feed is not read
  auto high = edid_with({{0, descriptor(0xFC, "Caf\xe9\n")}});
  EXPECT_EQ(shell::edid_monitor_name(high), "Caf\uFFFD");
  EXPECT_EQ(shell::edid_monitor_name(edid_with({{0, descriptor(0xFE, "text\n")}})), "");
  auto broken = full;
  broken[1] = 0;
  EXPECT_EQ(shell::edid_monitor_name(broken), std::nullopt);
  EXPECT_EQ(shell::edid_monitor_name(std::span(full).first(100)), std::nullopt);
}

}  // namespace
}  // namespace veyrola::overlay
