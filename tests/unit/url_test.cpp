#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/url.hpp"

namespace veyrola::url {
namespace {

std::optional<std::string> href_of(std::string_view input) {
  auto parsed = parse(input);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

// What a log line or an error text shows of an address from outside.
TEST(Url, WithoutCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@host:8/p?q", "https://host:8/p?q"},
      {"https://user@host/", "https://host/"},
      {"http://u:p/a?b#c@host/", "http://host/"},  // unencoded "/", "?" and "#" in a password
      {"u:p@host:3128", "host:3128"},
      {"https://host/p", "https://host/p"},
      {"mailto:someone@example.com", "example.com"},  // no scheme separator: cut to be safe
      {"", ""},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(without_credentials(given), shown) << given;
}

TEST(UrlParse, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"example.com/overlay", std::nullopt},
      {"//example.com/x", std::nullopt},
      {"https://", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"  HTTPS://Example.COM  ", "https://example.com/"},
      {"https://example.com:443/a/./b/../c?x y#z w", "https://example.com/a/c?x%20y#z%20w"},
      {"http:\\\\a\\b", "http://a/b"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://1.2.3.256/", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:1.2.3.4]", "http://[::ffff:102:304]/"},
      {"http://[1::2::3]", std::nullopt},
      {"http://u:p@h:65536", std::nullopt},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://h/\xe2\x98\x83?\xc3\xa4'", "http://h/%E2%98%83?%C3%A4%27"},
      {"foo:a b#c", "foo:a b#c"},
      {"foo://Host/x'", "foo://Host/x'"},
      {"file:///C|/a/../..", "file:///C:/"},
      {"file://localhost/etc", "file:///etc"},
      {"https://m\xc3\xbcnchen.de/", "https://xn--mnchen-3ya.de/"},
      {"wss://x:443/", "wss://x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(href_of(c.input), c.href) << c.input;
}

std::string source_dir() { return VEYROLA_SOURCE_DIR; }

// Our parser against Node's built-in URL on a generated corpus. Differences are allowed only where
// the standard's IDNA processing accepts an international name that libidn2's stricter IDNA2008
// rules refuse (symbols, some right-to-left names); those are listed, anything else fails.
TEST(UrlParse, AgreesWithNodeOnGeneratedCorpus) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string command = "node " + source_dir() + "/tests/url/corpus.mjs 2000";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string all;
  char chunk[65536];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe.get())) all.append(chunk, n);

  size_t total = 0, idna_limited = 0;
  std::vector<std::string> differences;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    auto record = nlohmann::json::parse(all.substr(start, end - start));
    start = end + 1;
    ++total;
    std::string input = record["input"];
    std::optional<std::string> expected;
    if (!record["href"].is_null()) expected = record["href"].get<std::string>();
    auto parsed = parse(input);
    std::optional<std::string> got;
    if (parsed) got = parsed->href();
    if (got == expected) continue;
    // Node made an A-label of a name that libidn2 refused.
    if (!parsed && parsed.error() == "invalid domain name" && expected && expected->find("xn--") != std::string::npos) {
      ++idna_limited;
      std::printf("IDNA-limited: %s -> node %s\n", nlohmann::json(input).dump().c_str(), expected->c_str());
      continue;
    }
    differences.push_back(nlohmann::json(input).dump() + "\n  node: " + (expected ? *expected : "failure") +
                          "\n  ours: " + (got ? *got : "failure: " + parsed.error()));
  }
  ASSERT_GE(total, 2000u);
  std::printf("%zu inputs, %zu IDNA-limited\n", total, idna_limited);
  EXPECT_LT(idna_limited, total / 20);
  for (size_t i = 0; i < std::min<size_t>(differences.size(), 25); ++i) ADD_FAILURE() << differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " of " << total << " inputs differ";
}

}  // namespace
}  // namespace veyrola::url
