#pragma once
// Verification of minisign signatures: an Ed25519 signature over the BLAKE2b-512 hash of the file
// (the "ED" form), bound to a key id, plus a second signature over the first one and the trusted
// comment, so that the comment cannot be swapped either.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "support/result.hpp"

namespace veyrola::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED": prehashed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file ("untrusted comment: …" line, then the key line); the key line
// alone is accepted too.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a ".minisig" file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// Standard base64 (padding required; line breaks and blanks ignored) to bytes.
Result<std::string> decode_base64(std::string_view text);

// The BLAKE2b-512 hash that a prehashed signature covers, fed piece by piece, so that a package
// can be checked as it arrives without being held whole.
class Prehash {
 public:
  Prehash();
  void update(std::string_view piece);
  std::array<std::uint8_t, 64> digest() const;  // of everything fed so far

 private:
  crypto_generichash_state state_;
};

// Checks the key id and the trusted comment's signature: the comment is then known to come from
// the key's holder. Needs nothing of the signed file, so it can run before the file is fetched.
Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks the key id, the signature of `message` and the trusted comment's signature. Only the
// prehashed form is accepted.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);
// The same check for the message whose hash `hash` holds.
Status verify(const PublicKey& key, const Signature& signature, const Prehash& hash);

// Key ids are shown the way the minisign command prints them: the little-endian 64-bit number in
// upper-case hex without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace veyrola::minisign
