# The embedded page: frontend/dist compressed into a constant table. Until the front-end build is
# wired in, an empty table is generated.
set(VEYROLA_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(WRITE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp.in [=[
#include "shell/context.hpp"
namespace veyrola::context {
shell::EmbeddedAssets embedded_assets() { return {}; }
}
]=])
configure_file(${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp.in ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp COPYONLY)
