/*
 * Answers a page's request from the embedded file table. serve_asset turns the path into a key,
 * tries that key and its fallbacks in order, decompresses the first file found and labels it by
 * the key that answered. Nothing is kept between calls, so a repeated request decodes the file
 * again.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "support/log.hpp"

namespace veyrola::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is: "%41%zz" becomes "A%zz". There is one pass
// only, so "%2541" gives "%41".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

const EmbeddedFile* find(const EmbeddedAssets& assets, std::string_view key) {
  for (const auto& f : assets.files)
    if (f.path == key) return &f;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string asset_key(std::string_view request_path) {
  std::string path(request_path);
  // The query is cut before decoding, so an escaped "%3F" stays part of the name.
  // "/docs/a%20b/?x=1" becomes "/docs/a b", and "/" becomes "/index.html".
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  while (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode(path);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) path = "index.html";
  return "/" + path;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".woff")) return "font/woff";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".ico")) return "image/x-icon";
  // Unknown extension: sniff the few kinds the page can carry.
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("<!DOCTYPE html") || body.starts_with("<!doctype html")) return "text/html";
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  // Starts as "more output" to enter the loop. All input is handed over at once, so a call for
  // more input means truncated data: it ends the loop and is reported as a failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[64 * 1024];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The last piece arrives together with the success result, so it is appended before the loop
    // tests that result.
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt or truncated data");
  return out;
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
  const std::string key = asset_key(request_path);
  // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html".
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const EmbeddedFile* file = find(assets, candidates[i]);
    if (!file) continue;
    auto body = brotli_decode({file->data, file->size});
    // A file that fails to decode ends the lookup; later candidates are not tried.
    if (!body) return fail(body.error());
    if (i > 0) log::debug(log::target::shell, "asset {} not found; using {} instead", key, candidates[i]);
    ServedAsset served;
    served.key = candidates[i];
    // Must run before the body is moved out, since an unknown extension is judged by its bytes.
    served.content_type = content_type_for(served.key, *body);
    served.body = std::move(*body);
    served.fallback = i > 0;
    return served;
  }
  return fail("asset " + key + " not found and the page shell is missing");
}

}  // namespace veyrola::shell
