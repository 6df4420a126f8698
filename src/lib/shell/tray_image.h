#pragma once
// The tray picture: a PNG decoded to 8-bit RGBA, or the one transparent pixel used instead.
#include <framework/image.h>
#include <framework/result.h>

#include <cstdint>
#include <span>

namespace shell {

using RgbaImage = framework::Image;

// The decoder's error text on failure.
framework::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The decoded picture, or, with the line "tray: failed to decode icon.png, using 1x1 fallback: {}"
// written to standard error, a 1 x 1 fully transparent one.
RgbaImage tray_image_or_fallback(std::span<const std::uint8_t> png);

}  // namespace shell
