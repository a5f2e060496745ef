/*
 * Decides from text patterns and page addresses what a page may call, hear, show or open.
 * judge_command is the centre: it picks the grants for a command and needs one whose window
 * pattern and page kind both fit, and hears_events asks it about the listen command. The caller
 * supplies local_page. Whatever no grant or pattern admits is refused.
 */
#include "shell/acl.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace veyrola::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it.
      // With "a*bc" on "abbc" the star first takes nothing, fails at the second "b", then takes
      // one "b" and matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_local_page(std::string_view page_url, std::string_view own_scheme, std::string_view dev_server) {
  if (page_url.size() > own_scheme.size() + 3 && page_url.starts_with(own_scheme) &&
      page_url.substr(own_scheme.size()).starts_with("://"))
    return true;
  // The whole origin and the "/" after it must match, so "…:14200/" or "…:1420@host/" do not.
  return !dev_server.empty() && dev_server.ends_with('/') && page_url.starts_with(dev_server);
}

bool is_web_page(std::string_view url) {
  // Schemes compare without regard to ASCII case; `prefix` is lower case.
  auto starts_with_nocase = [&](std::string_view prefix) {
    // The length test comes first because std::equal would otherwise read past the end of a short
    // address.
    return url.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char p, char u) {
             return p == (u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : u);
           });
  };
  return starts_with_nocase("https://") || starts_with_nocase("http://") || url == "about:blank" ||
         url == "about:srcdoc";
}

namespace {

// An empty window list matches no window.
bool grant_matches(const Grant& grant, std::string_view window_label, bool local_page) {
  if (grant.local_only && !local_page) return false;
  for (const auto& pattern : grant.windows)
    if (glob_match(pattern, window_label)) return true;
  return false;
}

}  // namespace

Status judge_command(const Grants& grants, std::string_view command, std::string_view window_label, bool local_page) {
  auto refused = [&] { return fail(fmt::format("Command {} not allowed by ACL", command)); };
  // Commands without this prefix share the single own_commands grant, so their names play no part
  // in the decision.
  if (!command.starts_with("plugin:")) {
    if (grant_matches(grants.own_commands, window_label, local_page)) return {};
    return refused();
  }
  for (const auto& [name, list] : grants.allowed) {
    // The search goes on after a name whose grants do not fit, so one fitting grant anywhere is
    // enough.
    if (name != command) continue;
    for (const auto& grant : list)
      if (grant_matches(grant, window_label, local_page)) return {};
  }
  return refused();
}

bool hears_events(const Grants& grants, std::string_view window_label, bool local_page) {
  return judge_command(grants, "plugin:event|listen", window_label, local_page).has_value();
}

bool opener_allows(const Grants& grants, std::string_view url) {
  // Deny patterns are tried first, so a match here outweighs a matching allow pattern.
  for (const auto& pattern : grants.opener_deny)
    if (glob_match(pattern, url)) return false;
  for (const auto& pattern : grants.opener_allow)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace veyrola::shell
