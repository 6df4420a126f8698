#include <gtest/gtest.h>

#include <vector>

#include "lib/shell/tray_image.h"

extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

namespace {

TEST(TrayImage, TheEmbeddedPictureIs512SquareRgba) {
  testing::internal::CaptureStderr();
  auto image = shell::tray_image_or_fallback(std::span(kTrayIconPng, kTrayIconPngSize));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(image.width, 512u);
  EXPECT_EQ(image.height, 512u);
  ASSERT_EQ(image.rgba.size(), 512u * 512u * 4u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(image.rgba[3], 0);
  // Pixels are stored row by row in four bytes with alpha last, so row 256, column 256 has its
  // alpha at byte 525315.
  EXPECT_EQ(image.rgba[(256 * 512 + 256) * 4 + 3], 255);
}

TEST(TrayImage, ABrokenPictureGivesOneTransparentPixelAndOneLine) {
  // The first 100 bytes still begin like the real picture, so this input gets past a check of the
  // signature alone.
  std::vector<std::uint8_t> truncated(kTrayIconPng, kTrayIconPng + 100);
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 't'}, truncated}) {
    testing::internal::CaptureStderr();
    auto image = shell::tray_image_or_fallback(bytes);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("tray: failed to decode icon.png, using 1x1 fallback: ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

}  // namespace
