/*
 * Makes keys and signatures by running the `minisign` command, with keys, data and results passed
 * through files in one folder per key object. The constructor generates the pair there, sign()
 * uses the secret key from it on each call, and the destructor deletes the folder, so the path
 * from secret_key_file() is good only while the object lives.
 */
#include "minisign_keys.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/uuid.hpp"

namespace veyrola::testing {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

namespace {
void run(const std::string& command) {
  // With /dev/null as input, a prompt meets end of file instead of hanging the test.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}
}  // namespace

MinisignKey::MinisignKey() : dir_(fs::temp_directory_path() / ("minisign-" + random_uuid_v4())) {
  fs::create_directories(dir_);
  run("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
  public_b64_ = base64_encode(read_file(dir_ / "key.pub"));
}

MinisignKey::~MinisignKey() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string MinisignKey::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
  // A fresh name per call keeps concurrent or repeated signatures of one key apart.
  auto file = dir_ / ("data-" + random_uuid_v4());
  write_file(file, data);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() + " -m " +
      file.string() + " -x " + file.string() + ".minisig -t '" + trusted_comment + "'");
  return read_file(file.string() + ".minisig");
}

}  // namespace veyrola::testing
