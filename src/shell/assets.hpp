#pragma once
// Serving the embedded page files on the app's own origin: path → key with fallbacks, Brotli
// decoding and content types.
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "support/result.hpp"

namespace veyrola::shell {

struct ServedAsset {
  std::string key;           // the table key that answered ("/index.html")
  std::string body;          // decoded bytes
  std::string content_type;  // "text/html", …
  bool fallback = false;     // answered by a fallback rather than the path itself
};

// Turns a request path into its table key: trailing "/" removed, percent-escapes decoded, empty
// means "index.html"; the key carries one leading "/".
std::string asset_key(std::string_view request_path);
std::string content_type_for(std::string_view key, std::string_view body);
Result<std::string> brotli_decode(std::span<const unsigned char> compressed);

// Looks the path up as itself, then with ".html", then with "/index.html", then "index.html".
// Fails only when not even the page shell is in the table or a file cannot be decoded.
Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace veyrola::shell
