/*
 * Decodes PNG bytes held in memory through libpng's simplified API, in two steps: the header is
 * read first, then the pixels go into a buffer sized from it. The fallback function wraps that
 * decoder and turns its error into a log line and one pixel.
 */
#include "lib/shell/tray_image.h"

#include <png.h>

#include <cstdio>

namespace shell {

framework::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return framework::err(message);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // The size macro depends on the format set above: 16 x 16 in RGBA needs 1024 bytes.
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

}  // namespace shell
