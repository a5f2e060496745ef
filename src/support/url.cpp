/*
 * Parses absolute URLs into normalised parts with a state machine in the style of the WHATWG URL
 * Standard, and writes them back as text. `parse` cleans the input and walks it byte by byte; most
 * states gather text in one shared buffer and hand it on when a delimiter ends the component. Host
 * text goes to `parse_host`, which tells apart an IPv6 literal, an opaque host, and a domain that
 * may turn out to be an IPv4 address. Parts are stored already encoded, so `href` only joins them.
 * The first error ends the parse.
 */
#include "support/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace veyrola::url {
namespace {

// Bytes are read as ints from 0 to 255, so -1 cannot be mistaken for input, and the character
// tests below answer false for it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Only meaningful for characters that `is_hex` accepts; callers test that first.
int hex_value(int c) { return is_digit(c) ? c - '0' : (lower(static_cast<char>(c)) - 'a' + 10); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so an escape already present in the input is kept and not encoded
// twice. Controls, DEL and bytes above ASCII are in all of them: 'é' (bytes C3 A9) becomes %C3%A9.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void encode_into(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    out += fmt::format("%{:02X}", c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (unsigned char c : s) encode_into(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands: "%41%4" decodes to "A%4".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  std::uint32_t cp;
  // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would exceed U+10FFFF, so
  // neither is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, surrogates, and values above U+10FFFF. Two-byte
  // forms need no such test, because a lead byte of C2 or more already means at least U+0080.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Input text is a string of scalar values: invalid sequences read as U+FFFD.
std::string scrub_utf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken one is still found.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the test for opaque hosts: a domain has been percent-decoded by now, so a '%'
// still in it is refused along with the remaining controls and DEL.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// IPv4 --------------------------------------------------------------------------------------------

// A number part of an IPv4 address; values beyond 2^32 saturate (they only ever fail).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8, and a lone "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" or "0X" gets here, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // The cap lies above the largest limit `parse_ipv4` compares with, so a capped value still
    // fails there, and the next multiplication cannot overflow 64 bits.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Empty parts are kept and there is at least one part even for empty input, so callers may use
// `back()` freely. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts, while "4.example" does not.
bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Digits alone are enough, even if they are no valid number: "host.09" has a bad octal part, yet
  // answers true so that `parse_ipv4` rejects it instead of it passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail("invalid IPv4 number");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  // The last part fills all the bytes that the earlier ones leave: with four parts it must be
  // below 2^8, with two below 2^24, with one below 2^32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t ipv4 = numbers.back();
  // Earlier parts take the high bytes in order. "127.1" gives 127 << 24 plus 1, which is written
  // as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 255, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
}

// IPv6 --------------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view s) {
  // `piece` is the next 16-bit slot to fill, and `compress` the slot index just after "::", if one
  // was seen. Untouched slots stay zero, which the final shift relies on.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  const auto bad = [] { return fail("invalid IPv6 address"); };

  // A leading colon is only valid as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Text is left although all eight slots are used; this also keeps the writes below within the
    // array.
    if (piece == 8) return bad();
    if (at(p) == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex belong to a dotted IPv4 tail, so the position goes back to
      // read them again as decimal.
      p -= length;
      // The tail fills two slots, so it may start at slot 6 at the latest.
      if (piece > 6) return bad();
      int seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return bad();
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          unsigned n = at(p) - '0';
          // A part that is already zero may not take another digit, so "0" is accepted and "01" is
          // not.
          if (!part) part = n;
          else if (*part == 0) return bad();
          else part = *part * 10 + n;
          if (*part > 255) return bad();
          ++p;
        }
        // Two decimal parts share one slot: 1 and then 2 give 0x0102. The slot index therefore
        // moves on after the second and fourth part only.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      // The tail must be the end of the address and has filled its own slots, so the store at the
      // end of the loop is skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon has to be followed by something: "1:" fails here.
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces after "::" move to the end of the array, last one first. For "::1", `compress` is
    // 1 and `piece` is 2, so one swap takes the 1 from slot 1 to slot 7 and leaves zeros before
    // it.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater, so the earlier of two equal runs wins; as `best_len` starts at 1, a lone
    // zero piece is written as "0".
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past the first slot, the previous piece has already written one colon, so one more
      // completes the "::". 1:0:0:0:0:0:0:1 comes out as "1:" + ":" + "1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

// Domains -----------------------------------------------------------------------------------------

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered = ascii_lower(domain);
  // Labels starting with "xn--" are ASCII but still have to be validated, so they do not take the
  // shortcut of plain lowercasing.
  bool punycode_label = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
  if (ascii && !punycode_label) return lowered;
  // Non-ASCII names and A-labels go through UTS #46 processing.
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  // The library allocates the result, so its own function frees it on every return path; a null
  // pointer is not passed to the deleter.
  std::unique_ptr<char, decltype(&idn2_free)> owned(out, idn2_free);
  if (rc != IDN2_OK || !out) return fail("invalid domain name");
  return ascii_lower(out);
}

}  // namespace

// An opaque host, used for schemes that are not special, is only checked and encoded: it is not
// lowercased, may be empty, and is never read as IPv4. Brackets mean IPv6 in both cases.
Result<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (unsigned char c : input)
      if (is_forbidden_host(c)) return fail("forbidden host code point");
    return encode(input, EncodeSet::C0Control);
  }
  // Decoding comes before the checks, so "ex%61mple.com" becomes "example.com", and a slash hidden
  // as "%2F" is caught by the forbidden characters below.
  std::string domain = percent_decode(input);
  if (!valid_utf8(domain)) return fail("invalid domain name");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("empty host");
  // Checked on the converted name, because the conversion may produce characters that the input
  // did not contain.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain(c)) return fail("forbidden domain code point");
  // From here the number reading is binding: a name that ends in a number but is no valid address
  // fails instead of staying a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
// The reference parser keeps any first file segment that begins with a normalised drive letter.
bool begins_with_normalized_drive_letter(std::string_view s) { return s.size() >= 2 && is_alpha(s[0]) && s[1] == ':'; }

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
// Escaped dots count as dots, otherwise "%2e%2e" would stay in the path as an ordinary segment.
bool is_double_dot(std::string_view s) {
  auto l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

Result<Url> parse(std::string_view raw) {
  // Surrounding C0 controls and spaces go, then every tab and newline.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : raw.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  input = scrub_utf8(input);

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  // These flags cover the authority: whether an '@' was met, whether a colon belongs to an IPv6
  // literal, and whether the user name is finished and the password has begun.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };

  // The end of input is handled as one more character, so that each state can close its component.
  // `--p` cancels the coming increment, which lets the next state read the same character again.
  for (size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          return fail("missing scheme");
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            // Special schemes go on to an authority whatever follows the colon; for others, the
            // slashes decide between authority, plain path and opaque path.
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return fail("missing scheme");
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An '@' that proves not to be the last belongs to the credentials. In "a@b@host" the
          // first gives the user name "a", the second appends "%40b", and the host is "host".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates user name and password; later ones are encoded into
            // the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("missing host");
          // What was gathered since the last '@' is the host with its port, so the position
          // returns to its first character and the Host state reads it again. The buffer holds
          // exactly the bytes read, which makes its size the right distance.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Inside brackets a colon is part of an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host = *host;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A colon without digits is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            // The range is tested after each digit, so a long run of digits fails before `port`
            // can overflow.
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return fail("port out of range");
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid port");
        }
        break;

      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? "" : *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            // A ".." that finds nothing to remove leaves a non-special path empty (the reference
            // parser's reading, which the differential test holds us to).
            bool had_segments = !url.path.empty();
            if (!(url.scheme == "file" && url.path.size() == 1 && begins_with_normalized_drive_letter(url.path[0])) &&
                !url.path.empty())
              url.path.pop_back();
            // A final ".." leaves a trailing slash by way of an empty segment: "/a/b/.." pops "b"
            // and becomes "/a/". When a slash follows, the next segment supplies the separator
            // itself.
            if (!slash && (special || had_segments)) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Encoding happens on the way into the buffer, so the dot tests above see text that is
          // already encoded.
          encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // An opaque path, as in "mailto:a@b", has no segments and no dot handling, and spaces in
          // it are kept.
          encode_into(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          *url.query += encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Raw bytes are gathered and encoded when the query ends; special schemes also encode
          // the apostrophe, as %27.
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // A state that stepped back re-reads the current code point (the end included) in the next one.
    if (p != static_cast<size_t>(-1) && p >= input.size()) break;
  }
  return url;
}

// Query and fragment are optionals, so an empty but present query keeps its "?", while an absent
// one writes nothing.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string without_credentials(std::string_view text) {
  const auto scheme = text.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last '@' is taken, so a password that itself contains an unescaped '@' is removed whole.
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

}  // namespace veyrola::url
