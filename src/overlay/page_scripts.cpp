/*
 * Writes small pieces of JavaScript as text and hands them to the overlay's web view. Numbers are
 * formatted with fixed digits and free text becomes a JSON string literal, so values cannot break
 * the script around them. The opacity and on-screen text scripts find their element by id and
 * create it only when absent, so they can run repeatedly on one page and again after a new page
 * has loaded.
 */
#include "overlay/page_scripts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/embedded_text.hpp"

namespace veyrola::overlay {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. An empty placeholder would match everywhere and never end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Goes between single quotes in the script below, so it must not contain one.
constexpr std::string_view kOsdStyle =
    "position:fixed;top:34px;left:50%;transform:translateX(-50%);z-index:2147483647;padding:13px 26px;"
    "border-radius:999px;background:rgba(28,16,64,.92);border:2px solid rgba(65,202,255,.65);"
    "box-shadow:0 4px 22px rgba(12,4,34,.55);color:#e9defc;font:800 20px/1.2 sans-serif;"
    "letter-spacing:.06em;white-space:nowrap;pointer-events:none;opacity:0;transition:opacity .15s ease";

}  // namespace

// 35 gives "0.3500"; 150 is limited to 100 and gives "1.0000".
std::string volume_number(std::uint8_t volume) {
  float fraction = static_cast<float>(std::min<std::uint8_t>(volume, 100)) / 100.0f;
  return fmt::format("{:.4f}", fraction);
}

// Not limited, unlike the volume: 55 gives "0.55", 120 gives "1.20".
std::string opacity_number(std::uint8_t opacity) {
  float fraction = static_cast<float>(opacity) / 100.0f;
  return fmt::format("{:.2f}", fraction);
}

std::string build_audio_init_script(std::uint8_t volume, bool muted) {
  std::string script(embedded::audio_init_js);
  replace_all(script, "__VYR_INIT_VOLUME__", volume_number(volume));
  replace_all(script, "__VYR_INIT_MUTED__", muted ? "true" : "false");
  return script;
}

std::string apply_audio_script(std::uint8_t volume, bool muted) {
  // The check makes this a no-op on a page where the function is not defined. Doubled braces are
  // fmt's way to write one.
  return fmt::format("if(window.__vyrSetAudio){{window.__vyrSetAudio({},{});}}", volume_number(volume),
                     muted ? "true" : "false");
}

std::string apply_opacity_script(std::uint8_t opacity) {
  return fmt::format(
      "(function(){{var s=document.getElementById('vyr-opacity');"
      "if(!s){{s=document.createElement('style');s.id='vyr-opacity';document.head.appendChild(s);}}"
      "s.textContent='html{{opacity:{};}}';}})();",
      opacity_number(opacity));
}

Result<std::string> json_string_literal(std::string_view text) {
  // dump() throws on invalid UTF-8; the exception ends here as an error result.
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> show_osd_script(std::string_view text) {
  auto literal = json_string_literal(text);
  // A second text within 1100 ms cancels the first one's timer, so it gets its full time before
  // fading.
  if (!literal) return fail(literal.error());
  // The reflow before the opacity change lets a freshly made element fade in too.
  return fmt::format(
      "(function(){{var t={};var e=document.getElementById('vyr-osd');"
      "if(!e){{e=document.createElement('div');e.id='vyr-osd';e.style.cssText='{}';document.body.appendChild(e);}}"
      "e.textContent=t;void e.offsetWidth;e.style.opacity='1';clearTimeout(window.__vyrOsdT);"
      "window.__vyrOsdT=setTimeout(function(){{e.style.opacity='0';}},1100);}})();",
      *literal, kOsdStyle);
}

Status apply_audio(shell::Window& window, std::uint8_t volume, bool muted) {
  return window.eval(apply_audio_script(volume, muted));
}

Status apply_opacity(shell::Window& window, std::uint8_t opacity) {
  return window.eval(apply_opacity_script(opacity));
}

Status show_osd(shell::Window& window, std::string_view text) {
  auto script = show_osd_script(text);
  if (!script) return fail(script.error());
  return window.eval(*script);
}

}  // namespace veyrola::overlay
