// Build-time tool: packs the built page (every file under a folder) into a C++ source holding a
// constant table of Brotli-compressed files and the script module's hash, or packs one file as a
// byte constant.
//
//   embed_assets <dist folder> <output.cpp>
//   embed_assets --blob <symbol> <file> <output.cpp>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "embed_assets: %s\n", text.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes only when the text changed, so an unchanged page does not recompile its table.
void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) die("cannot write " + path.string());
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string compress(const std::string& data, std::string_view key) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (ends_with(key, ".woff2")) mode = BROTLI_MODE_FONT;
  else if (ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css") || ends_with(key, ".svg"))
    mode = BROTLI_MODE_TEXT;
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, BROTLI_MAX_WINDOW_BITS, mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    die("brotli failed on " + std::string(key));
  out.resize(size);

  // Check the round trip here rather than at run time.
  std::string back(data.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<std::uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != data.size() || back != data)
    die("brotli round trip failed on " + std::string(key));
  return out;
}

// A string literal split into lines; octal escapes for everything but plain printable text.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  char buf[8];
  for (unsigned char c : bytes) {
    if (line >= 120) {
      out += "\"\n\"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
      line += 1;
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      line += 4;
    }
  }
  return out + "\"";
}

std::string script_hash(const std::string& module) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(module.data()), module.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// The module script that the page shell loads.
std::string module_key(const std::string& index_html) {
  static const std::regex script(R"re(<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(index_html.begin(), index_html.end(), script); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1]);
  if (found.size() != 1) die("index.html must load exactly one module script, found " + std::to_string(found.size()));
  if (!found[0].starts_with("/")) die("the module script path must be absolute: " + found[0]);
  return found[0];
}

int embed_page(const fs::path& dist, const fs::path& output) {
  if (!fs::is_directory(dist)) die(dist.string() + " is not a folder (was the page built?)");
  struct Entry {
    std::string key;
    std::string data;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    entries.push_back({"/" + fs::relative(e.path(), dist).generic_string(), read_file(e.path())});
  }
  std::ranges::sort(entries, {}, &Entry::key);
  auto index = std::ranges::find(entries, std::string("/index.html"), &Entry::key);
  if (index == entries.end()) die("no index.html in " + dist.string());
  const std::string module = module_key(index->data);
  auto script = std::ranges::find(entries, module, &Entry::key);
  if (script == entries.end()) die("index.html loads " + module + ", which is not in " + dist.string());

  std::ostringstream src;
  src << "// Generated by embed_assets from the built page; do not edit.\n"
         "#include \"context/context.hpp\"\n\n"
         "namespace veyrola::context {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string packed = compress(entries[i].data, entries[i].key);
    std::fprintf(stderr, "embed_assets: %-44s %9zu -> %9zu bytes\n", entries[i].key.c_str(), entries[i].data.size(),
                 packed.size());
    src << "// " << entries[i].key << ": " << entries[i].data.size() << " bytes decoded\n"
        << "constexpr unsigned char kFile" << i << "[] =\n" << literal(packed) << ";\n\n";
  }
  src << "constexpr shell::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    src << "    {" << literal(entries[i].key) << ", kFile" << i << ", sizeof kFile" << i << " - 1},\n";
  src << "};\n\n}  // namespace\n\n"
         "shell::EmbeddedAssets embedded_assets() {\n"
         "  return {kFiles, {\""
      << script_hash(script->data)
      << "\"}};\n}\n\n}  // namespace veyrola::context\n";
  write_if_changed(output, src.str());
  return 0;
}

int embed_blob(const std::string& symbol, const fs::path& file, const fs::path& output) {
  const std::string data = read_file(file);
  std::ostringstream src;
  src << "// Generated by embed_assets from " << file.filename().string() << "; do not edit.\n"
      << "#include <span>\n\nnamespace veyrola::embedded {\nnamespace {\nconstexpr unsigned char kData[] =\n"
      << literal(data) << ";\n}  // namespace\n"
      << "extern const std::span<const unsigned char> " << symbol << ";\n"
      << "const std::span<const unsigned char> " << symbol << "{kData, sizeof kData - 1};\n"
      << "}  // namespace veyrola::embedded\n";
  write_if_changed(output, src.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("libsodium failed to start");
  if (argc == 3) return embed_page(argv[1], argv[2]);
  if (argc == 5 && std::string_view(argv[1]) == "--blob") return embed_blob(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: embed_assets <dist folder> <output.cpp>\n"
                       "       embed_assets --blob <symbol> <file> <output.cpp>\n");
  return 2;
}
