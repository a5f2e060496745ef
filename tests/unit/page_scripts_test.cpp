#include <gtest/gtest.h>

#include <fmt/format.h>

#include "overlay/page_scripts.hpp"
#include "support/embedded_text.hpp"
#include "support/error_text.hpp"
#include "support/fake_shell.hpp"

namespace veyrola::overlay {
namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The digits of the percentage placed as a decimal fraction, built without floating point.
std::string fraction_text(unsigned percent, int digits) {
  std::string out = fmt::format("{}.{:02}", percent / 100, percent % 100);
  return out + std::string(digits - 2, '0');
}

TEST(PageScriptNumbers, EveryPercentageIsItsDigitsAsAFraction) {
  for (unsigned v = 0; v <= 255; ++v) {
    auto p = static_cast<std::uint8_t>(v);
    EXPECT_EQ(opacity_number(p), fraction_text(v, 2)) << v;
    EXPECT_EQ(volume_number(p), fraction_text(std::min(v, 100u), 4)) << v;
  }
}

TEST(AudioInitScript, FillsBothPlaceholdersOnce) {
  ASSERT_EQ(count(embedded::audio_init_js, "__VYR_INIT_VOLUME__"), 1u);
  ASSERT_EQ(count(embedded::audio_init_js, "__VYR_INIT_MUTED__"), 1u);
  struct Case {
    std::uint8_t volume;
    bool muted;
    std::string state;
  };
  for (const auto& c : {Case{55, false, "{ volume: 0.5500, muted: false }"},
                        Case{200, true, "{ volume: 1.0000, muted: true }"},
                        Case{0, true, "{ volume: 0.0000, muted: true }"}}) {
    auto script = build_audio_init_script(c.volume, c.muted);
    EXPECT_EQ(count(script, "__VYR_INIT_"), 0u);
    EXPECT_EQ(count(script, "var state = " + c.state + ";"), 1u) << c.state;
    // Everything else is the template unchanged.
    EXPECT_EQ(script.size(), embedded::audio_init_js.size() - std::string_view("__VYR_INIT_VOLUME__").size() -
                                 std::string_view("__VYR_INIT_MUTED__").size() + 6 + (c.muted ? 4 : 5));
  }
}

TEST(AudioInitScript, KeepsTheContractNames) {
  auto script = build_audio_init_script(100, false);
  for (std::string_view name : {"window.__vyrAudioInstalled", "window.__vyrSetAudio", "'__vyrAudioState'",
                                "__vyrWrapped", "createMediaElementSource", "'destination'", "WeakRef", "WeakSet",
                                "WeakMap", "'AudioContext'", "'webkitAudioContext'"})
    EXPECT_NE(script.find(name), std::string::npos) << name;
}

TEST(PageScriptCalls, ApplyAudioAndOpacityTexts) {
  EXPECT_EQ(apply_audio_script(0, true), "if(window.__vyrSetAudio){window.__vyrSetAudio(0.0000,true);}");
  EXPECT_EQ(apply_audio_script(150, false), "if(window.__vyrSetAudio){window.__vyrSetAudio(1.0000,false);}");
  EXPECT_NE(apply_opacity_script(150).find("s.textContent='html{opacity:1.50;}'"), std::string::npos);
  EXPECT_NE(apply_opacity_script(0).find("'html{opacity:0.00;}'"), std::string::npos);
  EXPECT_NE(apply_opacity_script(55).find("getElementById('vyr-opacity')"), std::string::npos);
  EXPECT_NE(apply_opacity_script(55).find("document.head.appendChild"), std::string::npos);
}

TEST(PageScriptCalls, OsdCarriesTheTextAsJsonTheStyleAndTheFade) {
  auto script = show_osd_script(R"(say "hi" \ now)");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find(R"(var t="say \"hi\" \\ now";)"), std::string::npos) << *script;
  EXPECT_NE(script->find(
                "e.style.cssText='position:fixed;top:34px;left:50%;transform:translateX(-50%);z-index:2147483647;"
                "padding:13px 26px;border-radius:999px;background:rgba(28,16,64,.92);"
                "border:2px solid rgba(65,202,255,.65);box-shadow:0 4px 22px rgba(12,4,34,.55);color:#e9defc;"
                "font:800 20px/1.2 sans-serif;letter-spacing:.06em;white-space:nowrap;pointer-events:none;"
                "opacity:0;transition:opacity .15s ease'"),
            std::string::npos);
  EXPECT_NE(script->find("clearTimeout(window.__vyrOsdT);window.__vyrOsdT=setTimeout("), std::string::npos);
  EXPECT_NE(script->find("},1100);"), std::string::npos);
  EXPECT_NE(script->find("e.textContent=t;"), std::string::npos);
}

TEST(PageScriptCalls, OperationsEvaluateInTheWindowAndPassFailuresOn) {
  testing::FakeApp app;
  auto window = app.add_window("overlay");
  ASSERT_TRUE(apply_audio(*window, 30, false));
  ASSERT_TRUE(apply_opacity(*window, 40));
  ASSERT_TRUE(show_osd(*window, "MUTED"));
  auto scripts = window->scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], apply_audio_script(30, false));
  EXPECT_EQ(scripts[1], apply_opacity_script(40));
  EXPECT_EQ(scripts[2], *show_osd_script("MUTED"));

  window->failures["eval"] = "cannot post";
  EXPECT_EQ(testing::error_text(apply_audio(*window, 30, false)), "cannot post");
  EXPECT_EQ(testing::error_text(apply_opacity(*window, 30)), "cannot post");
  EXPECT_EQ(testing::error_text(show_osd(*window, "x")), "cannot post");
  // Text that is not UTF-8 cannot be a JSON string: the writer's error, nothing evaluated.
  window->failures.clear();
  auto bad = show_osd(*window, "\xff");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
  EXPECT_EQ(window->scripts().size(), 3u);
}

}  // namespace
}  // namespace veyrola::overlay
