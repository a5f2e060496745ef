#include "shell/acl.hpp"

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

Status judge_command(const Grants& grants, std::string_view command, std::string_view window_label, bool local_page) {
  auto refused = [&] { return fail(fmt::format("Command {} not allowed by ACL", command)); };
  if (!command.starts_with("plugin:")) {
    // The program grants none of its own commands: they are served to local pages only.
    if (local_page) return {};
    return refused();
  }
  for (const auto& [name, list] : grants.allowed) {
    if (name != command) continue;
    for (const auto& grant : list) {
      if (grant.local_only && !local_page) continue;
      for (const auto& pattern : grant.windows)
        if (glob_match(pattern, window_label)) return {};
    }
  }
  return refused();
}

bool opener_allows(const Grants& grants, std::string_view url) {
  for (const auto& pattern : grants.opener_deny)
    if (glob_match(pattern, url)) return false;
  for (const auto& pattern : grants.opener_allow)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace veyrola::shell
