#pragma once
// The tray picture: a PNG decoded to 8-bit RGBA, or the one transparent pixel used instead.
#include <framework/image.h>
#include <framework/result.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace shell {

using RgbaImage = framework::Image;

// The decoder's error text on failure.
framework::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The decoded picture, or, with the line "tray: failed to decode icon.png, using 1x1 fallback: {}"
// written to standard error, a 1 x 1 fully transparent one.
RgbaImage tray_image_or_fallback(std::span<const std::uint8_t> png);

// The unsigned 32-bit little-endian number at p, as the pages write them into byte bodies.
std::uint32_t u32_le(const std::uint8_t* p);

// An animation for the tray as the pages send it: width, height and the period in microseconds
// (unsigned 32-bit, little-endian), then the frames' pixels one after the other. No frames: the
// animation ends and the picture shown stays.
struct TrayAnimation {
  std::vector<framework::Image> frames;
  std::chrono::microseconds period{0};
};

// The tray is small and changes a few times a second at most: bounds for what a page may ask.
inline constexpr std::uint32_t kTrayAnimationMaxSide = 256;
inline constexpr std::size_t kTrayAnimationMaxFrames = 256;
inline constexpr std::chrono::microseconds kTrayAnimationMinPeriod{1000000 / 60};
inline constexpr std::chrono::microseconds kTrayAnimationMaxPeriod{60000000};

framework::Result<TrayAnimation> decode_tray_animation(std::span<const std::uint8_t> body);

}  // namespace shell
