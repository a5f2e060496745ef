/*
 * Turns the text of minisign key and signature files into fixed-size fields and checks Ed25519
 * signatures with libsodium. Parsing goes from lines to base64 to bytes, with each length checked
 * before the fields are copied out. Verification first compares the algorithm and key id, then
 * checks the package hash where one is given, and last the signed comment; the first failure ends
 * it with its own text. The whole-message check feeds a running hash and hands over to the
 * streaming one, so both accept the same signatures.
 */
#include "services/minisign.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace veyrola::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when the library is already set up, so only a negative result is a
// failure. A throw leaves the once flag unset, and the next call tries again.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

// The returned views point into `text`, which must outlive them. A carriage return before the
// break is dropped and blank lines at the end are removed, but blank lines in between stay and
// count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Copies N bytes and moves `at` past them. There is no bounds check here, so callers compare the
// total size first.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t& at) {
  std::memcpy(out.data(), bytes.data() + at, N);
  at += N;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Four characters carry three bytes, and the spare three cover a length that is no multiple of
  // four. A 56-character key line gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium reports where it stopped instead of failing on leftover
  // characters, so the position has to be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("invalid public key: expected one key line");
  auto bytes = decode_base64(lines.front());
  if (!bytes) return fail("invalid public key: " + bytes.error());
  // Two algorithm bytes, eight of key id and 32 of key make 42. Copying starts at offset 2 because
  // the algorithm has been checked and is not stored.
  if (bytes->size() != 2 + 8 + 32 || bytes->substr(0, 2) != "Ed")
    return fail("invalid public key: not an Ed25519 minisign key");
  PublicKey key;
  std::size_t at = 2;
  take(key.key_id, *bytes, at);
  take(key.key, *bytes, at);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("invalid signature: expected the four lines of a minisign signature file");
  // 2 + 8 + 64 = 74 bytes. The algorithm is stored unchecked here; check_form_and_key judges it
  // later.
  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + 64) return fail("invalid signature: malformed signature line");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: malformed trusted-comment signature");
  Signature s;
  std::size_t at = 0;
  take(s.algorithm, *sig, at);
  take(s.key_id, *sig, at);
  take(s.signature, *sig, at);
  at = 0;
  take(s.global_signature, *global, at);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return s;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::uint64_t value = 0;
  // Going from the last byte to the first makes the first byte the lowest: 34 12 followed by six
  // zeros prints as "1234".
  for (auto it = id.rbegin(); it != id.rend(); ++it) value = (value << 8) | *it;
  return fmt::format("{:X}", value);
}

Prehash::Prehash() {
  ensure_sodium();
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Works on a copy, so more pieces can be fed afterwards and a second call gives the same result.
std::array<std::uint8_t, 64> Prehash::digest() const {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  auto state = state_;  // finishing consumes the state
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  Prehash hash;
  hash.update(message);
  return verify(key, signature, hash);
}

namespace {
// The legacy form gets its own message, ahead of the general refusal of unknown algorithms.
Status check_form_and_key(const PublicKey& key, const Signature& signature) {
  if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd')
    return fail("signature rejected: legacy (not prehashed) minisign signatures are not accepted");
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
    return fail("signature rejected: unknown signature algorithm");
  if (signature.key_id != key.key_id)
    return fail(fmt::format("signature rejected: made with key {}, but the updater trusts key {}",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  return {};
}

Status check_comment(const PublicKey& key, const Signature& signature) {
  // The signed bytes are the 64 raw signature bytes followed directly by the comment text, without
  // its "trusted comment: " prefix.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("signature rejected: the trusted comment does not match its signature");
  return {};
}
}  // namespace

Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  ensure_sodium();
  if (auto ok = check_form_and_key(key, signature); !ok) return ok;
  return check_comment(key, signature);
}

Status verify(const PublicKey& key, const Signature& signature, const Prehash& hash) {
  ensure_sodium();
  if (auto ok = check_form_and_key(key, signature); !ok) return ok;
  const auto digest = hash.digest();
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail("signature rejected: the package does not match its signature");
  return check_comment(key, signature);
}

}  // namespace veyrola::minisign
