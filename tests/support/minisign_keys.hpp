#pragma once
// Keys and signatures made with the `minisign` command, the peer our verifier must agree with.
#include <filesystem>
#include <string>

namespace veyrola::testing {

class MinisignKey {
 public:
  // Generates a fresh key pair (no password) in a new folder under the system's temp folder.
  MinisignKey();
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // The public-key file, base64-encoded: the form of the built-in updater key.
  const std::string& public_key_base64() const { return public_b64_; }
  std::filesystem::path secret_key_file() const { return dir_ / "key.sec"; }
  // The ".minisig" file text for `data`; `legacy` makes the non-prehashed form.
  std::string sign(const std::string& data, const std::string& trusted_comment = "timestamp:0 file:veyrola",
                   bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string public_b64_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace veyrola::testing
