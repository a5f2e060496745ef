#include <gtest/gtest.h>

#include "support/log.hpp"

namespace veyrola {
namespace {

TEST(LogFormat, LineShape) {
  // 2026-12-16 08:05:09 UTC
  EXPECT_EQ(log::format_line(1797408309, "veyrola_lib::settings", log::Level::Warn, "settings: x"),
            "[2026-12-16][08:05:09][veyrola_lib::settings][WARN] settings: x");
}

}  // namespace
}  // namespace veyrola
