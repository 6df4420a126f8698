/*
 * Checks where the tasks bubble goes beside the pet window and where the pet goes under the tray
 * icon. Each half tests the pure arithmetic with tables of rectangles, then runs the function that
 * queries a host, computes and moves the window. The fake hosts start out with answers that lead
 * to a successful move; a test spoils one or more of them and then looks at the recorded moves and
 * events. The tasks function reports its failures as errors, while the pet tests judge only by
 * whether a move happened.
 */
#include "lib/shell/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace shell;

namespace {

// Every answer is a public field, so a test changes one before the call. For the current monitor
// there are two ways to have none: an error, which is passed on to the caller, and a successful
// but empty optional, which means the query worked and found no monitor.
struct FakeTasksHost : TasksPlacementHost {
  bool pet = true, tasks = true;
  framework::Result<Point32> pet_pos = Point32{1000, 500};
  framework::Result<Size32> pet_size = Size32{200, 200};
  framework::Result<Size32> bubble_size = Size32{300, 150};
  framework::Result<std::optional<PhysicalRect>> current = std::optional<PhysicalRect>(PhysicalRect{0, 0, 1920, 1080});
  std::optional<PhysicalRect> primary = PhysicalRect{0, 0, 1920, 1080};
  std::optional<PhysicalRect> work = PhysicalRect{0, 0, 1920, 1040};
  framework::Result<void> move_result{};
  std::vector<Point32> moves;
  std::vector<std::pair<std::string, std::string>> events;  // label, payload
  std::optional<Point32> work_query;

  bool has_window(const std::string& l) override { return l == "pet" ? pet : l == "tasks" ? tasks : false; }
  framework::Result<Point32> outer_position(const std::string&) override { return pet_pos; }
  framework::Result<Size32> outer_size(const std::string& l) override { return l == "pet" ? pet_size : bubble_size; }
  framework::Result<std::optional<PhysicalRect>> current_monitor(const std::string&) override { return current; }
  std::optional<PhysicalRect> primary_monitor() override { return primary; }
  std::optional<PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) override {
    // Kept so a test can check which point of the pet picks the work area.
    work_query = Point32{x, y};
    return work;
  }
  framework::Result<void> set_position_physical(const std::string&, Point32 p) override {
    // A refused move leaves no trace, so the list holds only positions the bubble really took.
    if (move_result) moves.push_back(p);
    return move_result;
  }
  framework::Result<void> emit_to(const std::string& label, const std::string& event,
                                  const std::string& payload) override {
    // Checked inside the fake, so a wrong event name fails whichever test sends it.
    EXPECT_EQ(event, "tasks-anchor-updated");
    events.emplace_back(label, payload);
    return {};
  }
};

}  // namespace

struct PlacementCase {
  const char* name;
  Point32 pet;
  Size32 pet_size, bubble;
  PhysicalRect work;
  Point32 want_pos;
  const char* side;
  double tail;
  const char* placement;
};

TEST(TasksPlacement, ArithmeticTable) {
  // The first row traced: the pet's centre is 1000 + 100 = 1100, the tail sits 248 into the
  // bubble, so x = 1100 - 248 = 852; above, y = 500 - 14 - 150 - 12 = 324. In the second, above
  // would be 40 - 14 - 150 - 12 = -136, so the bubble goes below at 40 + 200 + 8 = 248. In the
  // fourth, x stops at the area's left edge plus 14, giving 64; the anchor is then 1036 into a
  // bubble only 300 wide, so the tail is held at 266.
  const PlacementCase cases[] = {
      {"right half, room above", {1000, 500}, {200, 200}, {300, 150}, {0, 0, 1920, 1040}, {852, 324}, "left", 248, "top"},
      {"left half, no room above", {100, 40}, {200, 200}, {300, 150}, {0, 0, 1920, 1040}, {128, 248}, "right", 72, "bottom"},
      {"narrow bubble gets the smallest tail", {1000, 500}, {200, 200}, {70, 150}, {0, 0, 1920, 1040}, {954, 324}, "left", 46, "top"},
      {"work area narrower than bubble", {1000, 500}, {200, 200}, {300, 150}, {50, 0, 300, 1040}, {64, 324}, "left", 266, "top"},
      // Neither fits: 1000-tall bubble in a 1040-tall area; above clamps to 32 (bottom 1032),
      // below clamps to 32 too; equal distances go above.
      {"neither fits, tie goes above", {1000, 500}, {200, 200}, {300, 1000}, {0, 0, 1920, 1040}, {852, 32}, "left", 248, "top"},
      // Tail bound pulls the bubble towards a far-left anchor; the work area then wins.
      {"tail bound then work area", {-100, 500}, {40, 200}, {300, 150}, {0, 0, 1920, 1040}, {14, 324}, "right", 46, "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = compute_tasks_placement(c.pet, c.pet_size, c.bubble, c.work);
    EXPECT_EQ(got.position.x, c.want_pos.x);
    EXPECT_EQ(got.position.y, c.want_pos.y);
    EXPECT_EQ(got.anchor.side, c.side);
    EXPECT_DOUBLE_EQ(got.anchor.tail_left, c.tail);
    EXPECT_EQ(got.anchor.placement, c.placement);
  }
}

// The distance is measured from the anchor height to the bubble's facing edge: its bottom when
// above, its top when below.
TEST(TasksPlacement, ClampedCandidatesPickTheCloserEdge) {
  // Area 0..600 tall (usable 32..586), bubble 500 tall: above (py=400 -> -126) clamps to 32,
  // bottom edge 532; below (py+ph+8 = 608) clamps to 86. ay = 400 + 36 = 436:
  // distance to 532 is 96, to 86 is 350, so the bubble stays above.
  auto got = compute_tasks_placement({500, 400}, {200, 200}, {300, 500}, {0, 0, 1920, 600});
  EXPECT_EQ(got.anchor.placement, "top");
  EXPECT_EQ(got.position.y, 32);
  // Pet near the top: ay = 10 + 36 = 46; above clamps to 32 (edge 532, distance 486),
  // below (218) clamps to 86 (distance 40): below wins.
  got = compute_tasks_placement({500, 10}, {200, 200}, {300, 500}, {0, 0, 1920, 600});
  EXPECT_EQ(got.anchor.placement, "bottom");
  EXPECT_EQ(got.position.y, 86);
}

// Halves round away from zero. Values beyond the 32-bit range stop at its ends and NaN gives 0,
// since converting either straight to an integer is undefined in C++.
TEST(TasksPlacement, RoundingSaturates) {
  EXPECT_EQ(round_saturate_i32(2.5), 3);
  EXPECT_EQ(round_saturate_i32(-2.5), -3);
  EXPECT_EQ(round_saturate_i32(1e12), INT32_MAX);
  EXPECT_EQ(round_saturate_i32(-1e12), INT32_MIN);
  EXPECT_EQ(round_saturate_i32(std::nan("")), 0);
}

TEST(TasksPlacement, MovesThenEmitsOnceToTheBubble) {
  FakeTasksHost host;
  auto side = position_tasks_window(host);
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ(*side, "left");
  // Stops the test here if nothing was moved, as the index below would read past the end.
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_EQ(host.moves[0].x, 852);
  EXPECT_EQ(host.moves[0].y, 324);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "tasks");
  // Compared as text, so the key order and the "248.0" form are part of what is checked.
  EXPECT_EQ(host.events[0].second, R"({"side":"left","tailLeft":248.0,"placement":"top"})");
  ASSERT_TRUE(host.work_query);
  // The work area is looked up at the tail's anchor, not the pet's corner: 1000 + 200 / 2 = 1100
  // across and 500 + 36 = 536 down.
  EXPECT_EQ(host.work_query->x, 1100);
  EXPECT_EQ(host.work_query->y, 536);
}

TEST(TasksPlacement, FailuresAndFallbacks) {
  {
    FakeTasksHost host;
    host.pet = false;
    EXPECT_EQ(position_tasks_window(host).error(), "pet window not found");
    EXPECT_TRUE(host.moves.empty());
  }
  {
    FakeTasksHost host;
    host.tasks = false;
    EXPECT_EQ(position_tasks_window(host).error(), "tasks window not found");
  }
  {
    FakeTasksHost host;
    host.pet_size = framework::err("size query failed");
    EXPECT_EQ(position_tasks_window(host).error(), "size query failed");
  }
  {
    FakeTasksHost host;
    host.current = framework::err("monitor query failed");
    EXPECT_EQ(position_tasks_window(host).error(), "monitor query failed");
    EXPECT_TRUE(host.events.empty());
  }
  {
    // No current and no primary monitor ends the placement even though a work area exists.
    FakeTasksHost host;
    // The explicit optional type makes this a successful query without a monitor, not a failed
    // one.
    host.current = std::optional<PhysicalRect>{};
    host.primary.reset();
    EXPECT_EQ(position_tasks_window(host).error(), "monitor not found");
    EXPECT_TRUE(host.moves.empty());
  }
  {
    // Without a work area the monitor's full bounds are used.
    FakeTasksHost host;
    host.work.reset();
    host.current = std::optional<PhysicalRect>(PhysicalRect{0, 0, 1920, 1080});
    // Above gives 900 - 14 - 150 - 12 = 724, while below would start at 900 + 200 + 8 = 1108, past
    // the monitor's bottom at 1080.
    host.pet_pos = Point32{100, 900};
    ASSERT_TRUE(position_tasks_window(host));
    ASSERT_EQ(host.moves.size(), 1u);
    EXPECT_EQ(host.moves[0].y, 900 - 14 - 150 - 12);
  }
  {
    // The bubble's unreadable size becomes 760 x 420 everywhere.
    FakeTasksHost host;
    host.bubble_size = framework::err("no size");
    ASSERT_TRUE(position_tasks_window(host));
    // The expected place comes from the arithmetic tested above, so this checks only which size
    // stood in for the missing one. At 420 tall the bubble still fits above: 500 - 14 - 420 - 12 =
    // 54.
    const auto want = compute_tasks_placement({1000, 500}, {200, 200}, {760, 420}, {0, 0, 1920, 1040});
    EXPECT_EQ(host.moves[0].x, want.position.x);
    EXPECT_EQ(host.moves[0].y, want.position.y);
  }
  {
    FakeTasksHost host;
    host.move_result = framework::err("move failed");
    EXPECT_EQ(position_tasks_window(host).error(), "move failed");
    // Without a move the bubble must not be told of an anchor that belongs to a place it never
    // reached.
    EXPECT_TRUE(host.events.empty());
  }
}

namespace {

// Answers only for the tray "main" and the window "pet"; asking for other names finds nothing.
// Moves are recorded in logical units, unlike the physical ones of the tasks host.
struct FakePetHost : PetPlacementHost {
  bool tray = true, pet = true;
  framework::Result<double> scale = 1.0;
  framework::Result<std::optional<TrayRect>> rect = std::optional<TrayRect>(TrayRect{1000, 0, true, 24, 40, true});
  framework::Result<Size32> size = Size32{80, 80};
  std::vector<std::pair<double, double>> moves;

  bool has_tray(const std::string& id) override { return tray && id == "main"; }
  bool has_window(const std::string& l) override { return pet && l == "pet"; }
  framework::Result<double> scale_factor(const std::string&) override { return scale; }
  framework::Result<std::optional<TrayRect>> tray_rect(const std::string&) override { return rect; }
  framework::Result<Size32> outer_size(const std::string&) override { return size; }
  framework::Result<void> set_position_logical(const std::string&, double x, double y) override {
    moves.emplace_back(x, y);
    return {};
  }
};

}  // namespace

TEST(PetPlacement, UnderTopTray) {
  // The pet is centred under the icon with a gap of 4. At scale 1.5 the icon's centre is (1500 +
  // 18) / 1.5 = 1012 and half the pet is 120 / 1.5 / 2 = 40, so x = 972 and y = 60 / 1.5 + 4 = 44.
  // A logical rectangle is not divided, but the pet's size still is: 160 / 2 / 2 = 40. The fourth
  // row would give 10 + 12 - 40 = -18 and stops at 0. No value is wanted when the icon is too low
  // or has no height.
  struct Case {
    const char* name;
    TrayRect tray;
    double scale;
    std::optional<Size32> pet;
    std::optional<std::pair<double, double>> want;
  } cases[] = {
      {"scale 1", {1000, 0, true, 24, 40, true}, 1.0, Size32{80, 80}, std::pair{972.0, 44.0}},
      {"scale 1.5 physical", {1500, 0, true, 36, 60, true}, 1.5, Size32{120, 120}, std::pair{972.0, 44.0}},
      {"logical rectangle unchanged by scale", {1000, 0, false, 24, 40, false}, 2.0, Size32{160, 160}, std::pair{972.0, 44.0}},
      {"left edge clamps to 0", {10, 0, true, 24, 40, true}, 1.0, Size32{80, 80}, std::pair{0.0, 44.0}},
      {"unreadable size uses half width 40", {1000, 0, true, 24, 40, true}, 1.0, std::nullopt, std::pair{972.0, 44.0}},
      {"height exactly 1 and top exactly 100 still place", {1000, 100, true, 24, 1, true}, 1.0, Size32{80, 80}, std::pair{972.0, 105.0}},
      {"bottom taskbar", {1000, 1040, true, 24, 40, true}, 1.0, Size32{80, 80}, std::nullopt},
      {"collapsed icon", {1000, 0, true, 24, 0, true}, 1.0, Size32{80, 80}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = compute_pet_under_tray(c.tray, c.scale, c.pet);
    // Ends the test on a mismatch, so both optionals hold a value where they are read below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->x, c.want->first);
      EXPECT_DOUBLE_EQ(got->y, c.want->second);
    }
  }
}

TEST(PetPlacement, HostFailuresAreSilent) {
  {
    FakePetHost host;
    host.scale = framework::err("no scale");  // 1.0 is used
    place_pet_under_tray(host);
    ASSERT_EQ(host.moves.size(), 1u);
    EXPECT_DOUBLE_EQ(host.moves[0].first, 972.0);
  }
  // Each round breaks one thing: no tray, no pet window, a failed rectangle query, or a query that
  // succeeds without a rectangle. All four must leave the pet where it is.
  for (int which = 0; which < 4; ++which) {
    FakePetHost host;
    if (which == 0) host.tray = false;
    if (which == 1) host.pet = false;
    if (which == 2) host.rect = framework::err("rect failed");
    if (which == 3) host.rect = std::optional<TrayRect>{};
    place_pet_under_tray(host);
    EXPECT_TRUE(host.moves.empty()) << which;
  }
}
