#pragma once
// The built-in application configuration, command grants and embedded page files.
#include "build_config.hpp"
#include "shell/context.hpp"
#include "support/result.hpp"

namespace veyrola::context {

// The embedded page files, generated from frontend/dist at build time.
shell::EmbeddedAssets embedded_assets();

// The default window icon: the first image of icons/icon.ico decoded to RGBA.
Result<shell::Icon> decode_ico_first_image(std::span<const unsigned char> ico);

shell::Grants command_grants();
nlohmann::ordered_json updater_config();

// Builds the whole application context; no failure of its own. `development` is the build's kind
// (VEYROLA_DEV_BUILD); tests build both.
shell::Context generated_context(shell::EmbeddedAssets assets, bool development = build::kDevelopment);

}  // namespace veyrola::context
