/*
 * Checks where the tasks bubble goes beside the pet window, and where the pet window goes beside
 * the tray icon or the screen's panels. The pure arithmetic is compared with hand-worked tables,
 * while the functions that talk to windows run against two in-memory hosts which answer from plain
 * fields and record what they are told to do. A test sets those fields, makes the call, then reads
 * the recorded moves, resizes, events or corners. Both hosts feed some commands back into their
 * answers, a new bubble size in one and a new pet position in the other, so a second call sees the
 * result of the first.
 */
#include "app/shell/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace shell;

namespace {

// The defaults describe a placement that succeeds: pet in the right half, bubble small enough to
// fit above it. Each test changes only the fields it is about. The work area is 40 px shorter than
// the monitor, so the two rectangles can be told apart.
struct FakeTasksHost : TasksPlacementHost {
  bool pet = true, tasks = true;
  framework::Result<Point32> pet_pos = Point32{1000, 500};
  framework::Result<Size32> pet_size = Size32{200, 200};
  framework::Result<Size32> bubble_size = Size32{300, 150};
  // Two layers on purpose: an error means the query failed, while an empty optional means it
  // succeeded and found no monitor. FailuresAndFallbacks expects a different message for each.
  framework::Result<std::optional<PhysicalRect>> current = std::optional<PhysicalRect>(PhysicalRect{0, 0, 1920, 1080});
  std::optional<PhysicalRect> primary = PhysicalRect{0, 0, 1920, 1080};
  std::optional<PhysicalRect> work = PhysicalRect{0, 0, 1920, 1040};
  framework::Result<void> move_result{};
  std::optional<Size32> configured;
  std::vector<Size32> resizes;
  std::vector<Point32> moves;
  std::vector<std::pair<std::string, std::string>> events;  // label, payload
  std::optional<Point32> work_query;

  // Any label other than these two counts as a missing window, so a misspelt label in the code
  // under test shows up as a failure.
  bool has_window(const std::string& l) override { return l == "pet" ? pet : l == "tasks" ? tasks : false; }
  framework::Result<Point32> outer_position(const std::string&) override { return pet_pos; }
  framework::Result<Size32> outer_size(const std::string& l) override { return l == "pet" ? pet_size : bubble_size; }
  std::optional<Size32> configured_size(const std::string&) override { return configured; }
  framework::Result<void> set_size_physical(const std::string&, Size32 size) override {
    resizes.push_back(size);
    // Later outer_size calls report the new size, as a real window would.
    // EachPlacementStartsFromTheConfiguredSize depends on this: after a shortening, the bubble's
    // own size is no longer its full one.
    bubble_size = size;
    return {};
  }
  framework::Result<std::optional<PhysicalRect>> current_monitor(const std::string&) override { return current; }
  std::optional<PhysicalRect> primary_monitor() override { return primary; }
  std::optional<PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) override {
    // Keeps the last point asked about, so a test can check which spot of the pet selects the work
    // area.
    work_query = Point32{x, y};
    return work;
  }
  framework::Result<void> set_position_physical(const std::string&, Point32 p) override {
    // A refused move is not recorded, so moves lists only the places the bubble really reached.
    if (move_result) moves.push_back(p);
    return move_result;
  }
  framework::Result<void> emit_to(const std::string& label, const std::string& event,
                                  const std::string& payload) override {
    EXPECT_EQ(event, "tasks-anchor-updated");
    events.emplace_back(label, payload);
    return {};
  }
};

}  // namespace

// One row of the table: the inputs, then the expected top-left corner of the bubble and its
// anchor. The tail is measured in pixels from the bubble's left edge, so in the first row 852 +
// 248 = 1100, the pet's horizontal centre.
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

// Vertically, a bubble above ends 26 px over the pet: 500 - 26 - 150 = 324. One below starts 8 px
// under it: 40 + 200 + 8 = 248. The usable height runs from 32 px below the area's top to 14 px
// above its bottom, hence the y of 32 in the row where neither side fits.
TEST(TasksPlacement, ArithmeticTable) {
  // Sideways the bubble stays 14 px inside the area, which gives x = 64 for an area starting at 50
  // and x = 14 for one starting at 0. When that puts the anchor outside the bubble, the tail stops
  // short of the edge: 266 of 300 at the right, 46 at the left.
  const PlacementCase cases[] = {
      {"right half, room above", {1000, 500}, {200, 200}, {300, 150}, {0, 0, 1920, 1040}, {852, 324}, "left", 248, "top"},
      {"left half, no room above", {100, 40}, {200, 200}, {300, 150}, {0, 0, 1920, 1040}, {128, 248}, "right", 72, "bottom"},
      {"narrow bubble gets the smallest tail", {1000, 500}, {200, 200}, {70, 150}, {0, 0, 1920, 1040}, {954, 324}, "left", 46, "top"},
      {"work area narrower than bubble", {1000, 500}, {200, 200}, {300, 150}, {50, 0, 300, 1040}, {64, 324}, "left", 266, "top"},
      // Neither fits: 1000-tall bubble in a 1040-tall area; 442 above the pet against 318 below,
      // so it goes above, shortened to 442 (checked below).
      {"neither fits, the roomier side", {1000, 500}, {200, 200}, {300, 1000}, {0, 0, 1920, 1040}, {852, 32}, "left", 248, "top"},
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

// The height is cut to the room on the chosen side. Above: 400 - 26 - 32 = 342. Below, for the
// second pet: 586 - 218 = 368. The width is left alone.
TEST(TasksPlacement, ShortenedOnTheRoomierSideRatherThanOverThePet) {
  // Area 0..600 tall (usable 32..586), bubble 500 tall, pet 400..600: 342 above, none below.
  auto got = compute_tasks_placement({500, 400}, {200, 200}, {300, 500}, {0, 0, 1920, 600});
  EXPECT_EQ(got.anchor.placement, "top");
  EXPECT_EQ(got.position.y, 32);
  EXPECT_EQ(got.size.width, 300u);
  EXPECT_EQ(got.size.height, 342u);
  // Pet near the top (10..210): nothing above, 368 below from 218.
  got = compute_tasks_placement({500, 10}, {200, 200}, {300, 500}, {0, 0, 1920, 600});
  EXPECT_EQ(got.anchor.placement, "bottom");
  EXPECT_EQ(got.position.y, 218);
  EXPECT_EQ(got.size.height, 368u);
  // A bubble that fits keeps its size.
  got = compute_tasks_placement({1000, 500}, {200, 200}, {300, 150}, {0, 0, 1920, 1040});
  EXPECT_EQ(got.size.height, 150u);
  // Too little room on both sides for a usable bubble (-8 above, 28 below): clamped into the
  // area as it stands (both candidates at 32), the edge closer to the anchor (86) winning.
  got = compute_tasks_placement({500, 50}, {200, 200}, {300, 500}, {0, 0, 1920, 300});
  // With both candidates starting at 32, the one below has its near edge 54 px from the anchor at
  // 86, while the one above ends at 532, 446 px away. The height stays 500 although that overruns
  // the area, because neither side can hold a usable bubble.
  EXPECT_EQ(got.anchor.placement, "bottom");
  EXPECT_EQ(got.position.y, 32);
  EXPECT_EQ(got.size.height, 500u);
}

// Sweeps a grid of pet positions instead of a few chosen ones. There is always a usable side here:
// the usable height is 786 - 56 = 730, and the taller pet with its two gaps takes 214 + 26 + 8,
// leaving 482, so the roomier side has at least 241.
TEST(TasksPlacement, NeverOverThePetOnASmallScreen) {
  // 1280 x 800 with a 24-pixel tray along the top; the pet anywhere, two skin sizes.
  const PhysicalRect area{0, 24, 1280, 776};
  for (Size32 pet : {Size32{98, 122}, Size32{208, 214}}) {
    // The steps of 37 and 101 do not divide the screen evenly, so the pet lands at varied offsets,
    // and the bounds keep it wholly on screen.
    for (std::int32_t py = area.top; py + static_cast<std::int32_t>(pet.height) <= 800; py += 37) {
      for (std::int32_t px = 0; px + static_cast<std::int32_t>(pet.width) <= 1280; px += 101) {
        SCOPED_TRACE(testing::Message() << "pet " << pet.width << "x" << pet.height << " at " << px << "," << py);
        const auto got = compute_tasks_placement({px, py}, pet, {760, 420}, area);
        const int bl = got.position.x, bt = got.position.y;
        const int br = bl + static_cast<int>(got.size.width), bb = bt + static_cast<int>(got.size.height);
        // Two rectangles are apart when one ends before the other begins on at least one axis.
        // Touching edges count as apart.
        const bool apart = br <= px || bl >= px + static_cast<int>(pet.width) || bb <= py ||
                           bt >= py + static_cast<int>(pet.height);
        EXPECT_TRUE(apart) << "bubble " << bl << "," << bt << " " << got.size.width << "x" << got.size.height;
        EXPECT_GE(bl, area.left);
        EXPECT_GE(bt, area.top);
        EXPECT_LE(br, area.left + area.width);
        EXPECT_LE(bb, area.top + area.height);
        EXPECT_GE(got.size.height, 180u);
        // The reported placement must agree with the geometry, since it is what the bubble page is
        // told in the event.
        EXPECT_EQ(got.anchor.placement, bb <= py ? "top" : "bottom");
      }
    }
  }
}

// The starting size has to come from configured_size, not from the window. Otherwise a bubble once
// shortened to 317 could never grow back to 420.
TEST(TasksPlacement, EachPlacementStartsFromTheConfiguredSize) {
  FakeTasksHost host;
  host.work = PhysicalRect{0, 24, 1280, 776};
  host.configured = Size32{760, 420};
  host.bubble_size = Size32{760, 420};
  host.pet_pos = Point32{591, 339};
  host.pet_size = Size32{98, 122};
  // Usable height is 56..786. Above: 339 - 26 - 56 = 257. Below: from 339 + 122 + 8 = 469 to 786,
  // so 317.
  ASSERT_TRUE(position_tasks_window(host));
  // 257 above, 317 below: below, 317 tall.
  ASSERT_EQ(host.resizes.size(), 1u);
  EXPECT_EQ(host.resizes[0].height, 317u);
  EXPECT_EQ(host.moves.back().y, 469);
  // Dragged up to where the whole bubble fits below: back to its full height.
  host.pet_pos = Point32{591, 100};
  ASSERT_TRUE(position_tasks_window(host));
  ASSERT_EQ(host.resizes.size(), 2u);
  EXPECT_EQ(host.resizes[1].height, 420u);
  // Unchanged size: no resize.
  ASSERT_TRUE(position_tasks_window(host));
  EXPECT_EQ(host.resizes.size(), 2u);
}

// Halves round away from zero. Out-of-range values and NaN need handling before the conversion,
// because casting such a double to an integer is undefined in C++.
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
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_EQ(host.moves[0].x, 852);
  EXPECT_EQ(host.moves[0].y, 324);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "tasks");
  // Compared as exact text, so key order and the decimal in 248.0 matter as well as the values.
  EXPECT_EQ(host.events[0].second, R"({"side":"left","tailLeft":248.0,"placement":"top"})");
  ASSERT_TRUE(host.work_query);
  // The work area is looked up at the pet's anchor, not its corner: half the width across (1000 +
  // 100) and 36 px down the 200 px height.
  EXPECT_EQ(host.work_query->x, 1100);
  EXPECT_EQ(host.work_query->y, 536);
}

// Each block has its own host, so a changed answer cannot leak into the next. Host errors must
// come back with their text unchanged, and a placement that fails early must leave no move or
// event behind.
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
    // The query succeeds but names no monitor, so the primary has to be cleared too before the
    // lookup can run dry.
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
    host.pet_pos = Point32{100, 900};
    ASSERT_TRUE(position_tasks_window(host));
    ASSERT_EQ(host.moves.size(), 1u);
    // The pet's lower edge is at 1100, past the 1080 bounds, so there is no room below and the
    // bubble goes above, at 724.
    EXPECT_EQ(host.moves[0].y, 900 - 14 - 150 - 12);
  }
  {
    // The bubble's unreadable size becomes 760 x 420 everywhere.
    FakeTasksHost host;
    host.bubble_size = framework::err("no size");
    ASSERT_TRUE(position_tasks_window(host));
    const auto want = compute_tasks_placement({1000, 500}, {200, 200}, {760, 420}, {0, 0, 1920, 1040});
    EXPECT_EQ(host.moves[0].x, want.position.x);
    EXPECT_EQ(host.moves[0].y, want.position.y);
  }
  {
    FakeTasksHost host;
    host.move_result = framework::err("move failed");
    EXPECT_EQ(position_tasks_window(host).error(), "move failed");
    // The event follows a successful move. Emitted after a failed one, it would describe a tail
    // for a place the bubble never took.
    EXPECT_TRUE(host.events.empty());
  }
}

namespace {

// Defaults give a tray icon on the top edge at scale 1.0, but no work area and no primary monitor;
// a test that expects a move has to supply one.
struct FakePetHost : PetPlacementHost {
  bool tray = true, pet = true;
  framework::Result<double> scale = 1.0;
  // Position and size each carry their own flag, true for physical pixels and false for logical
  // ones.
  framework::Result<std::optional<TrayRect>> rect = std::optional<TrayRect>(TrayRect{1000, 0, true, 24, 40, true});
  framework::Result<Size32> size = Size32{80, 80};
  framework::Result<Point32> position = Point32{600, 400};
  std::optional<PhysicalRect> work;
  std::optional<MonitorAreas> primary;
  std::vector<std::pair<double, double>> moves;
  std::vector<Corner> corners;

  bool has_tray(const std::string& id) override { return tray && id == "main"; }
  bool has_window(const std::string& l) override { return pet && l == "pet"; }
  framework::Result<double> scale_factor(const std::string&) override { return scale; }
  framework::Result<std::optional<TrayRect>> tray_rect(const std::string&) override { return rect; }
  framework::Result<Size32> outer_size(const std::string&) override { return size; }
  framework::Result<Point32> outer_position(const std::string&) override { return position; }
  std::optional<PhysicalRect> work_area_at(std::int32_t, std::int32_t) override { return work; }
  std::optional<MonitorAreas> primary_monitor() override { return primary; }
  framework::Result<void> set_position_logical(const std::string&, double x, double y) override {
    moves.emplace_back(x, y);
    // A failed scale query counts as 1.0, the same fallback HostFailuresAreSilent expects of the
    // placement itself.
    const double s = scale.value_or(1.0);
    // The move arrives in logical units but outer_position answers in physical ones. Without this
    // update the pet would still seem to be at 600, 400, and a later placement would take it for
    // moved by someone else.
    position = Point32{round_saturate_i32(x * s), round_saturate_i32(y * s)};
    return {};
  }
  void keep_corner(const std::string&, Corner c) override { corners.push_back(c); }
};

// The first flag means right, the second bottom.
constexpr Corner kTopLeft{false, false}, kTopRight{true, false}, kBottomLeft{false, true}, kBottomRight{true, true};

// One move to the logical place, and the corner kept.
void expect_placed(const FakePetHost& host, std::pair<double, double> want, Corner corner) {
  // The size checks guard the indexing below. A failed ASSERT leaves only this helper, so the
  // calling test carries on with its next row.
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_DOUBLE_EQ(host.moves[0].first, want.first);
  EXPECT_DOUBLE_EQ(host.moves[0].second, want.second);
  ASSERT_EQ(host.corners.size(), 1u);
  EXPECT_EQ(host.corners[0], corner);
}

}  // namespace

// Across, the pet is centred under the icon and then kept in the area: 1256 + 12 - 49 = 1219 is
// cut to 1280 - 98 = 1182. Under a top tray, y is the larger of area top + 48 and icon bottom + 4,
// so a 60 px icon gives 64. Above a bottom tray it is 776 - 4 - 122 = 650.
TEST(PetPlacement, ByTheTrayCorner) {
  // Screens of 1280 x 800 (and 1024 x 600), a pet window of 98 x 122 unless said; physical pixels.
  struct Case {
    const char* name;
    TrayRect tray;
    PhysicalRect work;  // of the monitor under the tray
    std::pair<double, double> want;  // logical
    Corner corner;
    // Rows with another scale also enlarge the pet, so its logical size stays 98 x 122 and the
    // expected places match those at scale 1.0: 1500 / 1.5 = 1000 and 60 / 1.5 + 48 = 88.
    double scale = 1.0;
    Size32 pet{98, 122};
  } cases[] = {
      // Under a top tray, below the title-bar strip (24 + 48), not 4 under the icon.
      {"top right", {1256, 0, true, 24, 24, true}, {0, 24, 1280, 776}, {1182, 72}, kTopRight},
      {"208 x 214 skin", {1256, 0, true, 24, 24, true}, {0, 24, 1280, 776}, {1072, 72}, kTopRight, 1.0, {208, 214}},
      {"a top tray that takes no room", {1256, 0, true, 24, 24, true}, {0, 0, 1280, 800}, {1182, 48}, kTopRight},
      {"a tray taller than the strip", {1256, 0, true, 24, 60, true}, {0, 0, 1280, 800}, {1182, 64}, kTopRight},
      {"top left", {0, 0, true, 24, 24, true}, {0, 24, 1280, 776}, {0, 72}, kTopLeft},
      {"centred under the icon", {1000, 0, true, 24, 40, true}, {0, 40, 1280, 760}, {963, 88}, kTopRight},
      {"scale 1.5, physical rectangle", {1500, 0, true, 36, 60, true}, {0, 60, 1920, 1140}, {963, 88}, kTopRight, 1.5, {147, 183}},
      {"logical rectangle at scale 2", {1256, 0, false, 24, 24, false}, {0, 48, 2560, 1552}, {1182, 72}, kTopRight, 2.0, {196, 244}},
      // Above a bottom tray, wholly inside the area.
      {"bottom right", {1256, 776, true, 24, 24, true}, {0, 0, 1280, 776}, {1182, 650}, kBottomRight},
      {"bottom left", {0, 776, true, 24, 24, true}, {0, 0, 1280, 776}, {0, 650}, kBottomLeft},
      {"1024 x 600, a 40 px panel", {1000, 560, true, 24, 40, true}, {0, 0, 1024, 560}, {926, 434}, kBottomRight},
      // The tray on the second monitor, right of a 1920-wide one.
      {"second monitor, top", {3176, 0, true, 24, 24, true}, {1920, 24, 1280, 776}, {3102, 72}, kTopRight},
      {"second monitor, bottom left", {1920, 776, true, 24, 24, true}, {1920, 0, 1280, 776}, {1920, 650}, kBottomLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePetHost host;
    host.scale = c.scale;
    host.rect = std::optional<TrayRect>(c.tray);
    host.size = c.pet;
    host.work = c.work;
    place_pet_by_tray(host);
    expect_placed(host, c.want, c.corner);
  }
  // A pet larger than the area keeps its corner on the area.
  const auto at = keep_inside({500, 500}, 2000, 100, {0, 24, 1280, 776});
  EXPECT_DOUBLE_EQ(at.x, 0);
  EXPECT_DOUBLE_EQ(at.y, 500);
}

// The gap between bounds and work area shows where the panels are. A panel at the top alone sends
// the pet to the top, one at the left alone to the left; otherwise it goes bottom right. It sits
// flush with the area, 776 - 122 = 654, without the 4 px kept from a tray icon.
TEST(PetPlacement, UnknownTrayPlaceGoesByThePrimaryMonitorsPanels) {
  const PhysicalRect screen{0, 0, 1280, 800};
  struct Case {
    const char* name;
    PhysicalRect bounds, work;
    std::pair<double, double> want;
    Corner corner;
    double scale = 1.0;
    Size32 pet{98, 122};
  } cases[] = {
      {"bottom panel", screen, {0, 0, 1280, 776}, {1182, 654}, kBottomRight},
      {"top panel: below the title-bar strip", screen, {0, 24, 1280, 776}, {1182, 72}, kTopRight},
      {"left panel", screen, {40, 0, 1240, 800}, {40, 678}, kBottomLeft},
      {"right panel", screen, {0, 0, 1240, 800}, {1142, 678}, kBottomRight},
      {"top and left panels", screen, {40, 24, 1240, 776}, {40, 72}, kTopLeft},
      {"top and bottom panels", screen, {0, 24, 1280, 752}, {1182, 654}, kBottomRight},
      {"no panel", screen, screen, {1182, 678}, kBottomRight},
      {"primary right of another monitor", {1920, 0, 1280, 800}, {1920, 0, 1280, 776}, {3102, 654}, kBottomRight},
      {"scale 2", {0, 0, 2560, 1600}, {0, 0, 2560, 1552}, {1182, 654}, kBottomRight, 2.0, {196, 244}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each way a tray gives no place: no icon, a failed or empty answer, a collapsed icon.
    for (int how = 0; how < 4; ++how) {
      SCOPED_TRACE(how);
      FakePetHost host;
      host.scale = c.scale;
      host.size = c.pet;
      host.work = c.work;
      host.primary = MonitorAreas{c.bounds, c.work};
      if (how == 0) host.tray = false;
      if (how == 1) host.rect = framework::err("rect failed");
      if (how == 2) host.rect = std::optional<TrayRect>{};
      // Zero height: the rectangle exists but gives no edge worth placing against.
      if (how == 3) host.rect = std::optional<TrayRect>(TrayRect{1000, 0, true, 24, 0, true});
      place_pet_by_tray(host);
      expect_placed(host, c.want, c.corner);
    }
  }
}

// Both coordinates must be JSON numbers of a sane size. Negative and fractional ones are accepted,
// while a missing key, a numeric string, 1e300 or a value that is not an object yields no place
// rather than an exception.
TEST(PetPlacement, StoredPlaces) {
  const struct {
    const char* text;
    std::optional<std::pair<double, double>> want;
  } cases[] = {
      {R"({"x": 1100, "y": 300})", std::pair{1100.0, 300.0}},
      {R"({"x": -40.5, "y": 12})", std::pair{-40.5, 12.0}},
      {R"({"x": 1100})", std::nullopt},
      {R"({"x": "1100", "y": 300})", std::nullopt},
      {R"({"x": 1e300, "y": 300})", std::nullopt},
      {R"([1100, 300])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = read_place(nlohmann::json::parse(c.text));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->x, c.want->first);
      EXPECT_DOUBLE_EQ(got->y, c.want->second);
    }
  }
  // What place_json writes, read_place must accept unchanged.
  const auto back = read_place(place_json({12.5, -3}));
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->x, 12.5);
  EXPECT_DOUBLE_EQ(back->y, -3);
}

TEST(PetPlacement, HostFailuresAreSilent) {
  {
    FakePetHost host;
    host.scale = framework::err("no scale");  // 1.0 is used
    host.size = framework::err("no size");    // 80 x 80 is used
    host.work = PhysicalRect{0, 0, 1280, 800};
    place_pet_by_tray(host);
    ASSERT_EQ(host.moves.size(), 1u);
    // Default icon centre 1000 + 12 = 1012, less half the fallback width of 80, gives 972. The
    // strip at 48 lies lower than icon bottom + 4 = 44, so it decides y.
    EXPECT_DOUBLE_EQ(host.moves[0].first, 972.0);
    EXPECT_DOUBLE_EQ(host.moves[0].second, 48.0);
  }
  {
    // No pet window, or nothing to go by (no tray place, no monitor): nothing moves.
    FakePetHost no_pet;
    no_pet.pet = false;
    // The tray and the area are both usable here, so only the missing pet window can stop the
    // move.
    no_pet.work = PhysicalRect{0, 0, 1280, 800};
    place_pet_by_tray(no_pet);
    FakePetHost nothing;
    nothing.tray = false;
    place_pet_by_tray(nothing);
    for (auto* host : {&no_pet, &nothing}) {
      EXPECT_TRUE(host->moves.empty());
      EXPECT_TRUE(host->corners.empty());
    }
  }
}

TEST(PetPlacement, APetWithAPlaceOfItsOwnOnlyKeepsTheCorner) {
  FakePetHost host;
  host.rect = std::optional<TrayRect>(TrayRect{1256, 776, true, 24, 24, true});
  host.work = PhysicalRect{0, 0, 1280, 776};
  // Passing false leaves the pet where it is, yet the corner is still worked out from the tray and
  // handed to the host.
  place_pet_by_tray(host, false);
  EXPECT_TRUE(host.moves.empty());
  ASSERT_EQ(host.corners.size(), 1u);
  EXPECT_EQ(host.corners[0], kBottomRight);
}

TEST(PetPlacement, FirstByThePanelsThenByTheTrayUnlessMovedMeanwhile) {
  // At start the icon is not embedded yet and reports the screen's corner; the pet goes by the
  // panels then, and by the tray once it has its place.
  FakePetHost host;
  host.size = Size32{98, 122};
  host.rect = std::optional<TrayRect>(TrayRect{0, 0, true, 22, 22, true});
  host.primary = MonitorAreas{{0, 0, 1280, 800}, {0, 0, 1280, 776}};
  host.work = host.primary->work;
  // The result holds the pet's corner point, here bottom right: 1182 + 98 = 1280 and 654 + 122 =
  // 776. Passed to the later tray placement, it tells whether the pet is still where this call put
  // it.
  const auto first = place_pet_by_panels(host);
  ASSERT_TRUE(first);
  expect_placed(host, {1182, 654}, kBottomRight);
  EXPECT_DOUBLE_EQ(first->at.x, 1280);
  EXPECT_DOUBLE_EQ(first->at.y, 776);
  host.rect = std::optional<TrayRect>(TrayRect{1256, 776, true, 24, 24, true});
  {
    // A copy, so the branches below start from the same first placement. It brings the recorded
    // move along, which is why the counts start at one.
    FakePetHost later = host;
    const auto second = place_pet_by_tray(later, true, first);
    ASSERT_EQ(later.moves.size(), 2u);
    EXPECT_DOUBLE_EQ(later.moves[1].second, 650);  // above the tray now
    ASSERT_TRUE(second);
    // The returned corner follows the new place: 650 + 122 = 772.
    EXPECT_DOUBLE_EQ(second->at.y, 772);
  }
  // Moved meanwhile (by a drag, or by a page), along either axis or both: it stays.
  for (const Point32 moved : {Point32{300, 200}, Point32{1182, 200}, Point32{300, 654}}) {
    FakePetHost dragged = host;
    dragged.position = moved;
    const auto kept = place_pet_by_tray(dragged, true, first);
    EXPECT_EQ(dragged.moves.size(), 1u) << moved.x << "," << moved.y;
    ASSERT_TRUE(kept);
    // The corner returned is that of the pet where it now stands, not of the place it was first
    // given.
    EXPECT_DOUBLE_EQ(kept->at.x, moved.x + 98);
    EXPECT_DOUBLE_EQ(kept->at.y, moved.y + 122);
  }
}
