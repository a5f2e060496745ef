#pragma once
// The key-value store: one JSON object in a file of the app's data folder. Opening never fails on
// the file's content: a file that cannot be read (not JSON, too large, nested too deep, a folder)
// opens as an empty store, and the first save keeps that file beside the new one
// ("settings.json.bad") with a line in the log, so a start always goes on and nothing is lost.
#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/app.hpp"

namespace veyrola::shell {
Result<std::shared_ptr<Store>> open_json_store(const std::filesystem::path& dir, std::string_view file_name);
}
