#pragma once
// The room panels keep for themselves on each monitor (X11 struts, physical pixels). A window
// manager publishes one work area for the whole screen, which cannot tell that a panel lies on
// one monitor only; the work area of each monitor is worked out from the panels themselves.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/geometry.h"

namespace framework {

// A panel's reserved bands, as _NET_WM_STRUT_PARTIAL gives them: the width of each band from the
// screen's edge, and the range (inclusive) along that edge that it covers.
struct Strut {
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
  std::int64_t left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  std::int64_t top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// A band of the whole edge (_NET_WM_STRUT, which gives only the widths).
inline Strut full_strut(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom,
                        std::int64_t screen_width, std::int64_t screen_height) {
  return {left, right, top, bottom, 0, screen_height - 1, 0, screen_height - 1, 0, screen_width - 1, 0, screen_width - 1};
}

// The monitor's area less every band that lies on it; the monitor itself when the bands would
// leave nothing.
inline WorkArea monitor_work_area(const WorkArea& monitor, std::int64_t screen_width, std::int64_t screen_height,
                                  const std::vector<Strut>& struts) {
  std::int64_t l = monitor.left, t = monitor.top, r = monitor.right, b = monitor.bottom;
  // Whether the inclusive range [lo, hi] meets the half-open range [from, to).
  auto meets = [](std::int64_t lo, std::int64_t hi, std::int64_t from, std::int64_t to) { return lo < to && hi >= from; };
  for (const Strut& s : struts) {
    if (s.left > 0 && s.left > monitor.left && meets(s.left_start_y, s.left_end_y, monitor.top, monitor.bottom))
      l = std::max(l, s.left);
    if (s.right > 0 && screen_width - s.right < monitor.right && meets(s.right_start_y, s.right_end_y, monitor.top, monitor.bottom))
      r = std::min(r, screen_width - s.right);
    if (s.top > 0 && s.top > monitor.top && meets(s.top_start_x, s.top_end_x, monitor.left, monitor.right))
      t = std::max(t, s.top);
    if (s.bottom > 0 && screen_height - s.bottom < monitor.bottom &&
        meets(s.bottom_start_x, s.bottom_end_x, monitor.left, monitor.right))
      b = std::min(b, screen_height - s.bottom);
  }
  if (l >= r || t >= b) return monitor;
  return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
          static_cast<std::int32_t>(b)};
}

}  // namespace framework
