/*
 * Turns byte bodies into pictures for the tray. PNG data goes through libpng's simplified read
 * API, and an animation body is cut into equal RGBA frames once its header has been checked.
 * Failures travel back as error results, except in tray_image_or_fallback, which logs the error
 * and hands out a one-pixel picture. Nothing is kept between calls.
 */
#include "app/shell/tray_image.h"

#include <png.h>

#include <cstdio>
#include <string>

namespace shell {

framework::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return framework::err(message);
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: 32 x 32
  // in RGBA needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return framework::err(message);
  }
  return out;
}

RgbaImage tray_image_or_fallback(std::span<const std::uint8_t> png) {
  auto decoded = decode_png_rgba(png);
  if (decoded) return std::move(*decoded);
  std::fprintf(stderr, "tray: failed to decode icon.png, using 1x1 fallback: %s\n", decoded.error().c_str());
  std::fflush(stderr);
  return RgbaImage{{0, 0, 0, 0}, 1, 1};
}

std::uint32_t u32_le(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, so a high top byte never lands in an int's
  // sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

framework::Result<TrayAnimation> decode_tray_animation(std::span<const std::uint8_t> body) {
  if (body.size() < 12) return framework::err("a tray animation needs width, height and period");
  const std::uint32_t width = u32_le(body.data()), height = u32_le(body.data() + 4);
  const std::chrono::microseconds period{u32_le(body.data() + 8)};
  const auto pixels = body.subspan(12);
  TrayAnimation out;
  // Comes before the checks below, so a body that only ends the animation may carry any width,
  // height and period, zeros included.
  if (pixels.empty()) return out;
  if (width == 0 || height == 0 || width > kTrayAnimationMaxSide || height > kTrayAnimationMaxSide)
    return framework::err("tray animation frames of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels are out of bounds");
  if (period < kTrayAnimationMinPeriod || period > kTrayAnimationMaxPeriod)
    return framework::err("tray animation period of " + std::to_string(period.count()) + " us is out of bounds");
  // The side limits above keep this between 4 and 262144 bytes, so the divisions below never
  // divide by zero.
  const std::size_t frame = std::size_t(width) * height * 4;
  if (pixels.size() % frame != 0)
    return framework::err("tray animation of " + std::to_string(pixels.size()) + " bytes is no whole number of " +
                          std::to_string(frame) + "-byte frames");
  if (pixels.size() / frame > kTrayAnimationMaxFrames)
    return framework::err("tray animation of " + std::to_string(pixels.size() / frame) + " frames is too long");
  out.period = period;
  for (std::size_t at = 0; at < pixels.size(); at += frame)
    out.frames.push_back({std::vector<std::uint8_t>(pixels.begin() + at, pixels.begin() + at + frame), width, height});
  return out;
}

}  // namespace shell
