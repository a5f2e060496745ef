// The serving rules, checked against the real table built from frontend/.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "context/context.hpp"
#include "shell/assets.hpp"
#include "support/log.hpp"

namespace veyrola {
namespace {

using shell::serve_asset;

// The table is built on the first call and then kept until the program ends. The tests share it by
// reference, so the data pointers its entries hold stay usable in each of them.
const shell::EmbeddedAssets& table() {
  static const shell::EmbeddedAssets assets = context::embedded_assets();
  return assets;
}

// Finds the page by its exact key and unpacks its Brotli data. When the entry is absent, the test
// is marked as failed but goes on with an empty string, because a fatal assertion cannot be used
// in a function that returns a value.
std::string page_shell() {
  for (const auto& f : table().files)
    if (f.path == "/index.html") return *shell::brotli_decode({f.data, f.size});
  ADD_FAILURE() << "no /index.html in the table";
  return {};
}

// Returns the path from the page's module script tag, or an empty string when no tag has exactly
// this form. The page is held in a named string because the match refers to its characters until
// the group is copied out.
std::string module_path() {
  std::smatch m;
  const std::string html = page_shell();
  if (!std::regex_search(html, m, std::regex(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)")re")))
    return {};
  return m[1];
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A 32-byte digest becomes 44 Base64 characters, padding included. The length macro also counts
  // the closing zero byte, which lets the buffer be returned as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EmbeddedAssets, PageShellHasItsFixedShape) {
  const std::string html = page_shell();
  EXPECT_TRUE(html.starts_with("<!doctype html>")) << html;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"UTF-8\" />"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />"),
            std::string::npos);
  EXPECT_NE(html.find("<title>Veyrola</title>"), std::string::npos);
  EXPECT_NE(html.find("<body>\n    <div id=\"app\"></div>\n  </body>"), std::string::npos) << html;
  // The pattern stops before the closing bracket, so a script tag with any attributes is counted,
  // while the end tag, which has a slash after the bracket, is not.
  EXPECT_EQ(count(html, "<script"), 1u) << "one module script, nothing inline";
  EXPECT_EQ(count(html, "<link"), 1u) << "one stylesheet, no icon link";
  EXPECT_TRUE(std::regex_search(html, std::regex(R"re(<link rel="stylesheet" crossorigin href="/assets/[^"]+\.css">)re")));
  EXPECT_FALSE(module_path().empty()) << html;
}

TEST(EmbeddedAssets, EveryFileDecodesAndIsNamedUnderItsPath) {
  std::set<std::string> keys;
  for (const auto& f : table().files) {
    const std::string key(f.path);
    EXPECT_TRUE(key == "/index.html" || key.starts_with("/assets/")) << key;
    // The insertion reports false for a key already in the set, so two entries with one path fail
    // here.
    EXPECT_TRUE(keys.insert(key).second) << "duplicate " << key;
    auto body = shell::brotli_decode({f.data, f.size});
    EXPECT_TRUE(body && !body->empty()) << key;
  }
}

TEST(EmbeddedAssets, UnknownPathsAndTheOriginGetThePageShell) {
  const std::string shell_html = page_shell();
  const std::string old_module = "/assets/index-0ldHa5h1.js";
  // The outdated module name must differ from the current one, otherwise its case below would find
  // a real entry and not test the fallback.
  ASSERT_NE(old_module, module_path());
  struct Case {
    const char* path;
    bool fallback;
  };
  // The first three paths name the page itself and are no fallback. The others match no entry:
  // "/index" is not completed to "/index.html", and a folder path such as "/assets/" has no
  // listing.
  for (const Case& c : {Case{"", false}, Case{"/", false}, Case{"/index.html", false}, Case{"/settings/hotkeys", true},
                        Case{"/assets/index-0ldHa5h1.js", true}, Case{"/assets/", true}, Case{"/index", true}}) {
    auto served = serve_asset(table(), c.path);
    ASSERT_TRUE(served) << c.path << ": " << served.error();
    EXPECT_EQ(served->key, "/index.html") << c.path;
    EXPECT_EQ(served->content_type, "text/html") << c.path;
    EXPECT_EQ(served->body, shell_html) << c.path;
    EXPECT_EQ(served->fallback, c.fallback) << c.path;
  }
}

TEST(EmbeddedAssets, ModuleIsServedAsScriptAndMatchesTheStoredHash) {
  const std::string path = module_path();
  ASSERT_FALSE(path.empty());
  auto served = serve_asset(table(), path);
  ASSERT_TRUE(served) << served.error();
  EXPECT_FALSE(served->fallback);
  EXPECT_EQ(served->content_type, "text/javascript");
  ASSERT_EQ(table().script_hashes.size(), 1u);
  const std::string& hash = table().script_hashes[0];
  // The 53 characters are two quotes, the seven of "sha256-" and 44 of Base64. With its quotes the
  // text has the form a Content-Security-Policy uses to allow a script by hash.
  EXPECT_EQ(hash.size(), 53u);
  // The hash is taken over the unpacked body, since a browser compares it with the script text and
  // not with the compressed data.
  EXPECT_EQ(hash, "'sha256-" + sha256_base64(served->body) + "'");
}

TEST(EmbeddedAssets, StylesheetStartsWithTheSixPoppinsFaces) {
  std::smatch m;
  const std::string html = page_shell();
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(href="(/assets/[^"]+\.css)")re")));
  auto css = serve_asset(table(), m[1].str());
  ASSERT_TRUE(css) << css.error();
  EXPECT_EQ(css->content_type, "text/css");
  // The leading anchor ties each match to the start of the remaining text, so the faces must
  // follow one another with nothing before or between them. The groups give the weight and the
  // font's path.
  const std::regex face(
      R"re(^@font-face\{font-family:Poppins;font-style:normal;font-weight:(\d00);font-display:swap;src:url\((/assets/[^)]+\.woff2)\) format\("woff2"\)\})re");
  std::string rest = css->body;
  for (int weight : {400, 500, 600, 700, 800, 900}) {
    ASSERT_TRUE(std::regex_search(rest, m, face)) << "face " << weight << " at: " << rest.substr(0, 200);
    EXPECT_EQ(m[1].str(), std::to_string(weight));
    auto font = serve_asset(table(), m[2].str());
    ASSERT_TRUE(font) << m[2];
    EXPECT_FALSE(font->fallback) << m[2] << " is not in the table";
    EXPECT_EQ(font->content_type, "font/woff2");
    EXPECT_TRUE(font->body.starts_with("wOF2")) << m[2];
    // This has to come last in the round: the match refers to characters of the string being
    // replaced, so its groups cannot be read afterwards. The next search fills it again.
    rest = m.suffix();
  }
}

TEST(EmbeddedAssets, PicturesAreRgbaPngsOfTheirSizes) {
  struct Picture {
    const char* stem;
    std::uint32_t width, height;
  };
  for (const Picture& p : {Picture{"/assets/vyr-logo-", 1240, 317}, Picture{"/assets/mascot-3d-glasses-", 608, 555}}) {
    const shell::EmbeddedFile* file = nullptr;
    // The file names carry a changing part between stem and extension, so the entry is looked for
    // by both ends.
    for (const auto& f : table().files)
      if (f.path.starts_with(p.stem) && f.path.ends_with(".png")) file = &f;
    ASSERT_NE(file, nullptr) << p.stem;
    auto served = serve_asset(table(), file->path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "image/png");
    const auto* b = reinterpret_cast<const unsigned char*>(served->body.data());
    // The highest byte read below is number 25. In a PNG the signature and the header chunk's
    // length and type fill the first 16 bytes, then come width, height, bit depth and colour type.
    ASSERT_GT(served->body.size(), 26u);
    // Joins four bytes, highest first. The width 1240 is stored as 0, 0, 4, 216, and 4 * 256 + 216
    // gives 1240. The first byte is made unsigned before its shift, so a high bit cannot run into
    // the sign.
    auto be32 = [&](int at) { return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
    EXPECT_EQ(be32(16), p.width) << p.stem;
    EXPECT_EQ(be32(20), p.height) << p.stem;
    EXPECT_EQ(b[24], 8) << "bit depth";
    EXPECT_EQ(b[25], 6) << "colour type RGBA";
  }
}

TEST(EmbeddedAssets, EachFallbackIsLoggedAtDebug) {
  // The process id keeps test programs running at the same time from writing to one file.
  const auto file = std::filesystem::temp_directory_path() / ("vyr-assets-log-" + std::to_string(getpid()));
  log::init({.file = file, .to_stdout = false, .min_level = log::Level::Debug});
  // The origin is answered by the page without being a fallback, so of these two requests only the
  // second may add a debug line.
  ASSERT_TRUE(serve_asset(table(), "/"));
  ASSERT_TRUE(serve_asset(table(), "/no/such/page"));
  log::shutdown();
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  EXPECT_EQ(count(text, "[DEBUG]"), 1u) << text;
  EXPECT_NE(text.find("/no/such/page"), std::string::npos) << text;
}

TEST(AssetKey, RequestPathsBecomeKeys) {
  struct Case {
    const char* request;
    const char* key;
  };
  // An empty path and "/" mean the page, a trailing slash is dropped, and a query is cut off.
  // "%20" becomes a space, while the incomplete escape "%2" is kept as it is.
  for (const Case& c : {Case{"", "/index.html"}, Case{"/", "/index.html"}, Case{"/assets/a.js", "/assets/a.js"},
                        Case{"/assets/", "/assets"}, Case{"/a%20b.css", "/a b.css"}, Case{"/a%2", "/a%2"},
                        Case{"/x.js?v=1", "/x.js"}}) {
    EXPECT_EQ(shell::asset_key(c.request), c.key) << c.request;
  }
}

}  // namespace
}  // namespace veyrola
