// Startup-notification ids: the launching click's time is read from the id's end, and only ids
// fit to hand on are taken.
#include <gtest/gtest.h>

#include "shell/startup_id.hpp"

namespace veyrola::shell {
namespace {

TEST(StartupId, TheTimeIsTheDecimalNumberAtTheEnd) {
  struct Case {
    const char* id;
    std::uint32_t time;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"gnome-shell-1417-host-veyrola-2_TIME123456", 123456},
           {"host;1700000000;123;4242_TIME4294967295", 4294967295u},
           {"_TIME7", 7},
           {"a_TIME1_TIME99", 99},         // the last mark counts
           {"launcher-1-host-app-0", 0},  // no time
           {"x_TIME", 0},
           {"x_TIME12a", 0},
           {"x_TIME-5", 0},
           {"x_TIME 5", 0},
           {"x_TIME4294967296", 0},  // past 32 bits
       }) {
    EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
  }
  EXPECT_EQ(startup_id_time(startup_id_for_time(31337)), 31337u);
  EXPECT_FALSE(startup_id_names_a_start(startup_id_for_time(31337)));
  EXPECT_TRUE(startup_id_names_a_start("launcher-1-host-app-0_TIME5"));
}

TEST(StartupId, OnlyPrintableAsciiOfAReasonableLengthIsHandedOn) {
  EXPECT_TRUE(startup_id_is_valid("host;1700000000;123;4242_TIME5"));
  EXPECT_TRUE(startup_id_is_valid(std::string(256, 'a')));
  for (const std::string& id : {std::string(), std::string(257, 'a'), std::string("a b"), std::string("a\nb"),
                                std::string("caf\xc3\xa9"), std::string("a\0b", 3)})
    EXPECT_FALSE(startup_id_is_valid(id)) << id;
}

}  // namespace
}  // namespace veyrola::shell
