#pragma once
// The rectangles where a window takes pointer input, as a page gives them: null for the whole
// window, else a list of {x, y, width, height} in logical pixels from the window's corner.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace framework {

struct InputRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const InputRect&, const InputRect&) = default;
};

// More than this is no shape a page needs, and the request to the display stays small.
inline constexpr std::size_t kMaxInputRects = 64;

// Each rectangle rounded outward to whole pixels; empty ones are dropped (an empty list takes
// no input anywhere).
inline Result<std::optional<std::vector<InputRect>>> parse_input_region(const nlohmann::json& v) {
  using Out = std::optional<std::vector<InputRect>>;
  if (v.is_null()) return Out{};
  if (!v.is_array()) return err("expected null or a list of rectangles");
  if (v.size() > kMaxInputRects) return err("more than " + std::to_string(kMaxInputRects) + " rectangles");
  constexpr double kFar = 1e6;  // beyond any window
  std::vector<InputRect> out;
  for (const auto& r : v) {
    double n[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const auto it = r.is_object() ? r.find(keys[i]) : r.end();
      if (!r.is_object() || it == r.end() || !it->is_number()) return err(std::string("a rectangle without a number ") + keys[i]);
      n[i] = it->get<double>();
      if (!std::isfinite(n[i]) || std::abs(n[i]) > kFar) return err(std::string("a rectangle's ") + keys[i] + " out of range");
    }
    if (n[2] < 0 || n[3] < 0) return err("a rectangle of negative size");
    const double l = std::floor(n[0]), t = std::floor(n[1]);
    const double w = std::ceil(n[0] + n[2]) - l, h = std::ceil(n[1] + n[3]) - t;
    if (n[2] == 0 || n[3] == 0) continue;
    out.push_back({static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(w),
                   static_cast<std::int32_t>(h)});
  }
  return Out(std::move(out));
}

}  // namespace framework
