#pragma once
// A picture as straight 8-bit RGBA, rows from the top-left corner.
#include <cstdint>
#include <vector>

namespace framework {

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace framework
