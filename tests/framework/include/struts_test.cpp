/*
 * Tests how monitor_work_area takes the space reserved by panels out of one monitor's rectangle. A
 * strut's thickness is measured from the edge of the whole screen, not of the monitor, and applies
 * only over a span along that edge. The cases build struts with the helpers below, then ask for
 * each monitor's area with the same list and compare the two results.
 */
#include <framework/struts.h>
#include <gtest/gtest.h>

using framework::full_strut;
using framework::monitor_work_area;
using framework::Strut;
using framework::WorkArea;

namespace {

enum class Edge { left, right, top, bottom };

// A panel that thick along the edge, over [from, to] along it.
Strut panel(Edge edge, std::int64_t thick, std::int64_t from, std::int64_t to) {
  // Only the three fields of the chosen edge are written; the others keep the defaults of Strut.
  Strut s;
  auto set = [&](std::int64_t& width, std::int64_t& start, std::int64_t& end) {
    width = thick;
    start = from;
    end = to;
  };
  if (edge == Edge::left) set(s.left, s.left_start_y, s.left_end_y);
  if (edge == Edge::right) set(s.right, s.right_start_y, s.right_end_y);
  if (edge == Edge::top) set(s.top, s.top_start_x, s.top_end_x);
  if (edge == Edge::bottom) set(s.bottom, s.bottom_start_x, s.bottom_end_x);
  return s;
}
Strut bottom_panel(std::int64_t h, std::int64_t from, std::int64_t to) { return panel(Edge::bottom, h, from, to); }
Strut top_panel(std::int64_t h, std::int64_t from, std::int64_t to) { return panel(Edge::top, h, from, to); }
Strut left_panel(std::int64_t w, std::int64_t from, std::int64_t to) { return panel(Edge::left, w, from, to); }
Strut right_panel(std::int64_t w, std::int64_t from, std::int64_t to) { return panel(Edge::right, w, from, to); }

}  // namespace

TEST(Struts, EachMonitorCountsOnlyThePanelsOnIt) {
  // Monitors of 1920 x 1080 at the left and 1280 x 1024 at the right, tops aligned: the screen is
  // 3200 x 1080, and the right monitor's bottom lies 56 above the screen's.
  const WorkArea big{0, 0, 1920, 1080}, small{1920, 0, 3200, 1024};
  // The bounding box of both monitors. Spans include their last pixel while a WorkArea's right and
  // bottom do not, so 0 to 1919 covers exactly the 1920 columns of the left monitor.
  const std::int64_t w = 3200, h = 1080;
  struct Case {
    const char* name;
    std::vector<Strut> struts;
    WorkArea want_big, want_small;
  } cases[] = {
      {"no panel", {}, big, small},
      {"a bottom panel on the left monitor", {bottom_panel(40, 0, 1919)}, {0, 0, 1920, 1040}, small},
      {"a bottom panel on the right monitor (its band reaches from the screen's bottom)",
       {bottom_panel(56 + 30, 1920, 3199)}, big, {1920, 0, 3200, 994}},
      {"a top panel on the right monitor", {top_panel(24, 1920, 3199)}, big, {1920, 24, 3200, 1024}},
      {"a top panel over both", {top_panel(24, 0, 3199)}, {0, 24, 1920, 1080}, {1920, 24, 3200, 1024}},
      {"a left panel: the left monitor only", {left_panel(48, 0, 1079)}, {48, 0, 1920, 1080}, small},
      {"a right panel: the right monitor only", {right_panel(36, 0, 1023)}, big, {1920, 0, 3164, 1024}},
      {"panels on either monitor", {bottom_panel(40, 0, 1919), top_panel(30, 1920, 3199)},
       {0, 0, 1920, 1040}, {1920, 30, 3200, 1024}},
      {"a full-width strut (old style) counts where it reaches", {full_strut(0, 0, 0, 40, w, h)}, {0, 0, 1920, 1040}, small},
      {"a band ending one column before the right monitor", {bottom_panel(40, 0, 1919), top_panel(24, 0, 1919)},
       {0, 24, 1920, 1040}, small},
      {"a band that would leave nothing is not counted", {left_panel(1920, 0, 1079)}, big, small},
  };
  // Worked numbers: a bottom strut of 86 starts at 1080 - 86 = 994, which becomes the right
  // monitor's bottom. The full-width strut of 40 starts at 1040, below that monitor's bottom of
  // 1024, so it changes the left one only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor_work_area(big, w, h, c.struts), c.want_big);
    EXPECT_EQ(monitor_work_area(small, w, h, c.struts), c.want_small);
  }
}

TEST(Struts, MonitorsStackedVertically) {
  // 1280 x 800 above 1920 x 1080, left edges aligned: the screen is 1920 x 1880.
  const WorkArea upper{0, 0, 1280, 800}, lower{0, 800, 1920, 1880};
  // The bottom band starts at 1880 - 40 = 1840. It shares columns with the upper monitor but lies
  // far below its last row, so only the lower one shrinks; the top band ends at 24 and misses the
  // lower one in the same way.
  const std::vector<Strut> struts{bottom_panel(40, 0, 1919), top_panel(24, 0, 1279)};
  EXPECT_EQ(monitor_work_area(upper, 1920, 1880, struts), (WorkArea{0, 24, 1280, 800}));
  EXPECT_EQ(monitor_work_area(lower, 1920, 1880, struts), (WorkArea{0, 800, 1920, 1840}));
}
