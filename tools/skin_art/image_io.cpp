/*
 * Writes 8-bit RGBA images to disk as PNG, lossless WebP or BMP. The pixels are expected as
 * tightly packed rows, four bytes each, from the top down. PNG rows go straight to the open file,
 * while the other two formats are assembled in memory and handed to write_bytes. The failures that
 * are detected are reported as std::runtime_error.
 */
#include "image_io.h"

#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace skin_art {

namespace {

void write_bytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  // Writing to a stream that failed to open does nothing and leaves it failed, so the single check
  // below covers both opening and writing.
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_png(const std::filesystem::path& path, const Image& image) {
  // The smart pointer closes the file on each way out, including the throws below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value, which is then turned into an
  // exception. Don't create objects with destructors between here and the end, since a jump past
  // them is undefined behaviour.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png encoding failed for " + path.string());
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    // Widening y first makes the whole offset calculation run in size_t, so it can't overflow int
    // on large images.
    png_write_row(png, image.rgba.data() + std::size_t(y) * image.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

void write_webp_lossless(const std::filesystem::path& path, const Image& image) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("libwebp version mismatch");
  config.lossless = 1;
  config.method = 2;     // fast enough for a build step, still compact for flat art
  // In lossless mode this sets the compression effort, not the visual quality.
  config.quality = 60;
  config.thread_level = 0;
  WebPPicture picture;
  WebPPictureInit(&picture);
  // Lossless encoding works on ARGB pixels, so the picture must not be held as YUV.
  picture.use_argb = 1;
  picture.width = image.width;
  picture.height = image.height;
  if (!WebPPictureImportRGBA(&picture, image.rgba.data(), image.width * 4)) {
    throw std::runtime_error("webp import failed");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture);
  // The encoded bytes belong to the writer, so the picture can be released before the result is
  // checked.
  WebPPictureFree(&picture);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    throw std::runtime_error("webp encoding failed for " + path.string());
  }
  write_bytes(path, writer.mem, writer.size);
  WebPMemoryWriterClear(&writer);
}

void write_bmp(const std::filesystem::path& path, const Image& image) {
  // BITMAPV4HEADER with bit fields, so the alpha channel is kept.
  const std::uint32_t pixels = static_cast<std::uint32_t>(image.width * image.height * 4);
  // File header plus V4 header: the pixels start at byte 122.
  const std::uint32_t header = 14 + 108;
  std::string out;
  // Emits the low byte first whatever the host's byte order, as BMP requires: 0x1234 becomes 34
  // 12.
  const auto u16 = [&](std::uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  out += "BM";
  u32(header + pixels);
  u32(0);
  u32(header);
  u32(108);
  u32(static_cast<std::uint32_t>(image.width));
  u32(static_cast<std::uint32_t>(-image.height));  // negative: rows from the top
  u16(1);
  u16(32);
  u32(3);  // BI_BITFIELDS
  u32(pixels);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  u32(0x00FF0000);  // red
  u32(0x0000FF00);  // green
  u32(0x000000FF);  // blue
  u32(0xFF000000);  // alpha
  u32(0x73524742);  // "sRGB"
  // These 48 zero bytes bring the info header to its declared 108; without them the pixel offset
  // would be wrong.
  out.append(36 + 12, '\0');  // end points and gamma, unused with sRGB
  // The masks above describe a little-endian word, so the bytes go out as blue, green, red, alpha.
  // Rows need no padding, as four-byte pixels are already aligned.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out += char(image.rgba[i + 2]);
    out += char(image.rgba[i + 1]);
    out += char(image.rgba[i]);
    out += char(image.rgba[i + 3]);
  }
  write_bytes(path, out.data(), out.size());
}

}  // namespace skin_art
