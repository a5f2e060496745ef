#pragma once
// The key-value store: one JSON object in a file of the app's data folder.
#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/app.hpp"

namespace veyrola::shell {
Result<std::shared_ptr<Store>> open_json_store(const std::filesystem::path& dir, std::string_view file_name);
}
