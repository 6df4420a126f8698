/*
 * Checks the two decoders behind the tray icon. tray_image_or_fallback turns the embedded picture
 * into 512 x 512 RGBA and answers broken bytes with one transparent pixel and a line on stderr.
 * decode_tray_animation splits a body of header and pixels into frames, or returns an error text
 * that names the bound it broke. The window icon is also compared with the tray picture it
 * resembles.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/tray_image.h"

// Declared by hand, so names and types must agree with the definitions. The arrays have no length
// here, which is why the size of the picture comes as a symbol of its own.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;
extern const unsigned char kWindowIconRgba[];
extern const unsigned kWindowIconSide;

namespace {

TEST(TrayImage, TheEmbeddedPictureIs512SquareRgba) {
  testing::internal::CaptureStderr();
  auto image = shell::tray_image_or_fallback(std::span(kTrayIconPng, kTrayIconPngSize));
  // Silence shows that the picture was really decoded, since the fallback writes a line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(image.width, 512u);
  EXPECT_EQ(image.height, 512u);
  ASSERT_EQ(image.rgba.size(), 512u * 512u * 4u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(image.rgba[3], 0);
  // The alpha byte of pixel (256, 256): (256 * 512 + 256) * 4 + 3 = 525315.
  EXPECT_EQ(image.rgba[(256 * 512 + 256) * 4 + 3], 255);
}

// The windows' icon is the tray's pet made small: at each place the same kind of pixel (clear
// ground, dark eye, warm body) as the big picture at the middle of its 8 x 8 block.
TEST(TrayImage, TheWindowIconIsThePetMadeSmall) {
  // The widths 64 and 512 are written into the index sums below, so both are asserted before any
  // pixel is read.
  ASSERT_EQ(kWindowIconSide, 64u);
  auto big = shell::tray_image_or_fallback(std::span(kTrayIconPng, kTrayIconPngSize));
  ASSERT_EQ(big.width, 512u);
  struct Spot {
    const char* what;
    unsigned x, y;
  } spots[] = {{"corner", 0, 0}, {"left eye", 24, 30}, {"right eye", 39, 30}, {"body", 32, 44}, {"rim side", 16, 33}};
  for (const auto& s : spots) {
    const unsigned char* small = &kWindowIconRgba[(s.y * 64 + s.x) * 4];
    // The left eye at (24, 30) is held against (196, 244) in the big picture: 24 * 8 + 4 and 30 *
    // 8 + 4.
    const std::uint8_t* large = &big.rgba[((s.y * 8 + 4) * 512 + s.x * 8 + 4) * 4];
    // Channels may differ by up to 48, since a pixel made from a whole block need not equal the
    // one at its middle.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(small[c], large[c], 48) << s.what << " channel " << c;
  }
  // Not the plain glow it was: the eyes are dark on a light body.
  EXPECT_LT(kWindowIconRgba[(30 * 64 + 24) * 4], 100);
  EXPECT_GT(kWindowIconRgba[(44 * 64 + 32) * 4], 200);
}

TEST(TrayImage, ABrokenPictureGivesOneTransparentPixelAndOneLine) {
  // A true picture cut off after 100 bytes: it starts well, unlike the other two inputs, and then
  // runs out.
  std::vector<std::uint8_t> truncated(kTrayIconPng, kTrayIconPng + 100);
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 't'}, truncated}) {
    testing::internal::CaptureStderr();
    auto image = shell::tray_image_or_fallback(bytes);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("tray: failed to decode icon.png, using 1x1 fallback: ")) << line;
    // Exactly one line break, so the decoder's own message must not bring in another.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

}  // namespace

namespace tray_animation {

// Builds an animation body: width, height and period as 32-bit numbers, lowest byte first, then
// pixel bytes that count up from 0 and start again after 255. The period 166667 is 0x028B0B and is
// written as 0B 8B 02 00.
std::vector<std::uint8_t> body(std::uint32_t width, std::uint32_t height, std::uint32_t period_us, std::size_t pixel_bytes) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t v : {width, height, period_us})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  for (std::size_t i = 0; i < pixel_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

// A 2 x 1 frame takes 2 * 1 * 4 = 8 bytes, so 24 pixel bytes make three frames. As the bytes count
// up, frame 2 must hold 16 to 23, which shows that the cuts fall in the right places.
TEST(TrayAnimation, SplitsTheBodyIntoFramesWithTheirPeriod) {
  auto a = shell::decode_tray_animation(body(2, 1, 166667, 3 * 8));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->period.count(), 166667);
  ASSERT_EQ(a->frames.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a->frames[k].width, 2u);
    EXPECT_EQ(a->frames[k].height, 1u);
    ASSERT_EQ(a->frames[k].rgba.size(), 8u);
    EXPECT_EQ(a->frames[k].rgba.front(), k * 8);
    EXPECT_EQ(a->frames[k].rgba.back(), k * 8 + 7);
  }
}

// A body without pixels is accepted even with a width of 100000 or a period of 1, values that are
// refused once pixels follow.
TEST(TrayAnimation, AHeaderAloneEndsTheAnimation) {
  // Whatever the header says: there is nothing to show.
  for (auto b : {body(0, 0, 0, 0), body(44, 44, 166667, 0), body(100000, 1, 1, 0)}) {
    auto a = shell::decode_tray_animation(b);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->frames.empty());
  }
}

// Each case breaks a different rule or the other end of a range, and the exact text tells which
// check refused it. Three bytes are less than the 12-byte header; 31 bytes leave 15 over after one
// 2 x 2 frame of 16.
TEST(TrayAnimation, RefusesBodiesOutOfBounds) {
  struct Case {
    std::vector<std::uint8_t> body;
    std::string error;
  } cases[] = {
      {{1, 2, 3}, "a tray animation needs width, height and period"},
      {body(0, 1, 166667, 4), "tray animation frames of 0 x 1 pixels are out of bounds"},
      {body(257, 1, 166667, 257 * 4), "tray animation frames of 257 x 1 pixels are out of bounds"},
      // A width times height that wraps in 32 bits is still refused by the bound.
      {body(65536, 65536, 166667, 4), "tray animation frames of 65536 x 65536 pixels are out of bounds"},
      {body(1, 1, 16665, 4), "tray animation period of 16665 us is out of bounds"},
      {body(1, 1, 60000001, 4), "tray animation period of 60000001 us is out of bounds"},
      {body(2, 2, 166667, 16 + 15), "tray animation of 31 bytes is no whole number of 16-byte frames"},
      {body(1, 1, 166667, 257 * 4), "tray animation of 257 frames is too long"},
  };
  for (const auto& c : cases) {
    auto a = shell::decode_tray_animation(c.body);
    ASSERT_FALSE(a) << c.error;
    EXPECT_EQ(a.error(), c.error);
  }
}

}  // namespace tray_animation
