// The default window icon: the first image of the application's ICO file, which is a PNG.
#include <png.h>

#include <array>
#include <cstring>

#include "context/context.hpp"

namespace veyrola::context {
namespace {

// The header is three 16-bit numbers, the last being the image count; the first image's entry
// follows at byte 6.
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Low byte first: the bytes 0x10 0x01 give 0x0110, or 272.
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

Result<shell::Icon> decode_ico_first_image(std::span<const unsigned char> ico) {
  // These 22 bytes cover every fixed read below, the last being the offset field at bytes 18 to
  // 21.
  if (ico.size() < kHeaderBytes + kEntryBytes) return fail("icon: the ICO file is truncated");
  if (le16(ico.data()) != 0 || le16(ico.data() + 2) != 1) return fail("icon: not an ICO file");
  if (le16(ico.data() + 4) == 0) return fail("icon: the ICO file holds no image");

  const unsigned char* entry = ico.data() + kHeaderBytes;
  // One byte cannot hold 256, so the format writes that size as 0.
  const std::uint32_t width = entry[0] == 0 ? 256 : entry[0];
  const std::uint32_t height = entry[1] == 0 ? 256 : entry[1];
  // Kept in 64 bits so the sum below cannot wrap: offset 0xFFFFFFF0 plus size 0x20 would be 0x10
  // in 32 bits and pass the check.
  const std::uint64_t size = le32(entry + 8);
  const std::uint64_t offset = le32(entry + 12);
  if (offset + size > ico.size()) return fail("icon: the first image lies outside the ICO file");
  const auto image = ico.subspan(offset, size);
  if (image.size() < kPngSignature.size() || std::memcmp(image.data(), kPngSignature.data(), kPngSignature.size()) != 0)
    return fail("icon: the first image is not a PNG");

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, image.data(), image.size()))
    return fail(std::string("icon: ") + png.message);
  // The directory bounds the size, so a crafted PNG cannot make us allocate much.
  if (png.width != width || png.height != height) {
    png_image_free(&png);
    return fail("icon: the first image is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                " but the directory says " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Must be set before the buffer is sized, since PNG_IMAGE_SIZE depends on it: 256x256 in RGBA
  // takes 262144 bytes.
  png.format = PNG_FORMAT_RGBA;
  shell::Icon icon;
  icon.width = png.width;
  icon.height = png.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows packed without gaps, which matches the buffer's size.
  if (!png_image_finish_read(&png, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string error = std::string("icon: ") + png.message;
    png_image_free(&png);
    return fail(error);
  }
  return icon;
}

}  // namespace veyrola::context
