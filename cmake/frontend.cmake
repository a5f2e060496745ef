# The embedded page: the Svelte front-end in frontend/ is built with Vite into the build tree and
# packed by the embed_assets host tool into a constant table of Brotli-compressed files
# (generated/embedded_assets.cpp). The build runs offline: scripts/setup installs node_modules.
# The application icon file is packed the same way (generated/app_icon_ico.cpp).
set(VEYROLA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(VEYROLA_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)

add_executable(veyrola_embed_assets ${CMAKE_SOURCE_DIR}/context/tools/embed_assets.cpp)
target_link_libraries(veyrola_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

if(VEYROLA_DEV_BUILD AND NOT VEYROLA_TESTS)
  # A development build takes its page from the development server, so it embeds none: a page edit
  # then rebuilds nothing. (With the tests on it embeds the page, which they load.)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp CONTENT [[
// Generated for a development build, which embeds no page; do not edit.
#include "context/context.hpp"

namespace veyrola::context {
shell::EmbeddedAssets embedded_assets() { return {}; }
}  // namespace veyrola::context
]])
else()
  find_program(VEYROLA_NPM npm REQUIRED)
  if(NOT EXISTS ${VEYROLA_FRONTEND_DIR}/node_modules)
    message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup (it runs npm ci)")
  endif()

  file(GLOB_RECURSE VEYROLA_FRONTEND_SOURCES CONFIGURE_DEPENDS ${VEYROLA_FRONTEND_DIR}/src/*)
  set(VEYROLA_FRONTEND_INPUTS ${VEYROLA_FRONTEND_SOURCES}
    ${VEYROLA_FRONTEND_DIR}/index.html ${VEYROLA_FRONTEND_DIR}/package.json ${VEYROLA_FRONTEND_DIR}/package-lock.json
    ${VEYROLA_FRONTEND_DIR}/vite.config.ts ${VEYROLA_FRONTEND_DIR}/svelte.config.js ${VEYROLA_FRONTEND_DIR}/tsconfig.json)

  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    COMMAND ${VEYROLA_NPM} run --silent build -- --logLevel warn --outDir ${VEYROLA_FRONTEND_DIST}
    COMMAND veyrola_embed_assets ${VEYROLA_FRONTEND_DIST} ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    DEPENDS ${VEYROLA_FRONTEND_INPUTS} veyrola_embed_assets
    WORKING_DIRECTORY ${VEYROLA_FRONTEND_DIR}
    COMMENT "Building and embedding the control page"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/app_icon_ico.cpp
  COMMAND veyrola_embed_assets --blob app_icon_ico ${CMAKE_SOURCE_DIR}/icons/icon.ico
          ${CMAKE_BINARY_DIR}/generated/app_icon_ico.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon.ico veyrola_embed_assets
  COMMENT "Embedding the application icon"
  VERBATIM)

set(VEYROLA_GENERATED_SOURCES
  ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp ${CMAKE_BINARY_DIR}/generated/app_icon_ico.cpp)
