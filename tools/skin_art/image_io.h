#pragma once
// Encoders for the generated pictures: PNG, lossless WebP and 32-bit BMP, all from straight
// 8-bit RGBA rows (top row first).
#include <cstdint>
#include <filesystem>
#include <vector>

namespace skin_art {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

void write_png(const std::filesystem::path& path, const Image& image);
void write_webp_lossless(const std::filesystem::path& path, const Image& image);
void write_bmp(const std::filesystem::path& path, const Image& image);

}  // namespace skin_art
