#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/context.hpp"

namespace veyrola::embedded {
extern const std::span<const unsigned char> app_icon_ico;
}

namespace veyrola {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes real_ico() { return {embedded::app_icon_ico.begin(), embedded::app_icon_ico.end()}; }

std::array<unsigned char, 4> pixel(const shell::Icon& icon, int x, int y) {
  const auto* p = icon.rgba.data() + (y * icon.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(DefaultWindowIcon, FirstImageOfTheAppIconIs32x32Rgba) {
  auto icon = context::decode_ico_first_image(embedded::app_icon_ico);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // Rounded corners are transparent, the middle is opaque.
  EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);
  EXPECT_EQ(pixel(*icon, 31, 31)[3], 0);
  EXPECT_EQ(pixel(*icon, 16, 16)[3], 255);
  // Rows run top to bottom: the violet sparkle sits top right, the blue dot bottom right.
  auto sparkle = pixel(*icon, 25, 6);
  auto dot = pixel(*icon, 26, 25);
  EXPECT_GT(sparkle[0], 150) << "red of the sparkle";
  EXPECT_LT(dot[0], 120) << "red of the blue dot";
}

TEST(DefaultWindowIcon, GeneratedContextCarriesIt) {
  auto ctx = context::generated_context({});
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->rgba, context::decode_ico_first_image(embedded::app_icon_ico)->rgba);
}

TEST(DefaultWindowIcon, BadFilesGiveAnErrorNotACrash) {
  const Bytes good = real_ico();
  const std::uint32_t size = good[6 + 8] | good[6 + 9] << 8 | good[6 + 10] << 16 | good[6 + 11] << 24;
  const std::uint32_t offset = good[6 + 12] | good[6 + 13] << 8 | good[6 + 14] << 16 | good[6 + 15] << 24;

  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + 6)});
  {
    Bytes b = good;
    b[2] = 2;  // a cursor file, not an icon
    cases.push_back({"wrong type", b});
  }
  {
    Bytes b = good;
    b[4] = b[5] = 0;
    cases.push_back({"no images", b});
  }
  cases.push_back({"cut inside the first image", Bytes(good.begin(), good.begin() + offset + size / 2)});
  {
    Bytes b = good;
    put_le32(b, 6 + 12, 0xFFFFFFF0u);
    cases.push_back({"offset past the end", b});
  }
  {
    Bytes b = good;
    put_le32(b, 6 + 8, size / 2);  // directory agrees, PNG stream ends early
    cases.push_back({"truncated PNG", b});
  }
  {
    Bytes b = good;
    std::memset(b.data() + offset + 8, 0xA5, 40);  // header chunk garbled
    cases.push_back({"corrupt PNG header", b});
  }
  {
    Bytes b = good;
    std::memset(b.data() + offset + size / 2, 0x5A, 64);  // pixel data garbled
    cases.push_back({"corrupt PNG data", b});
  }
  {
    Bytes b = good;
    b[offset] = 0x28;  // a BMP image starts with its header size
    cases.push_back({"not a PNG", b});
  }
  {
    Bytes b = good;
    b[6] = 16;  // directory claims 16x16
    cases.push_back({"size differs from the directory", b});
  }
  for (const auto& c : cases) {
    auto icon = context::decode_ico_first_image(c.bytes);
    EXPECT_FALSE(icon) << c.name;
    if (!icon) {
      EXPECT_TRUE(icon.error().starts_with("icon: ")) << c.name << ": " << icon.error();
    }
  }
}

}  // namespace
}  // namespace veyrola
