/*
 * Works out where the task bubble goes beside the pet and where the pet itself first stands, then
 * applies the result through the host interfaces. The arithmetic sits in functions that touch no
 * window. position_tasks_window and place_pet read the geometry from a host, call that arithmetic
 * and write the answer back. Bubble placement stays in physical pixels, while pet placement
 * divides by the scale factor and works in logical units. A pet placement gives back the corner it
 * kept, and a later call can take that value to tell whether the pet was moved in between.
 */
#include "app/shell/placement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace shell {
namespace {

constexpr double kDefaultBubbleWidth = 760;
constexpr double kDefaultBubbleHeight = 420;
constexpr double kAnchorX = 0.5;
constexpr double kAnchorY = 0.18;
constexpr double kMargin = 14;
constexpr double kTopExtra = 18;
// Both side margins together, twice kMargin; change the two in step or the bubble's range is no
// longer centred in the work area.
constexpr double kSideMargins = 28;
// Offsets from the anchor to the bubble's left edge. A pet left of centre gets a bubble starting
// 72 pixels before the anchor and running right; otherwise it starts 248 before, until the work
// area's edge pushes it further left.
constexpr double kLeftOfCentreOffset = -72;
constexpr double kRightOfCentreOffset = -248;
constexpr double kTailInset = 34;
constexpr double kTailReach = 110;
constexpr double kAboveGap = 12;
constexpr double kBelowGap = 8;
constexpr double kMinTail = 46;
// The shortest bubble worth showing beside the pet: its header and one task.
constexpr double kMinShortHeight = 180;

// std::clamp is undefined when lo > hi; these bounds are checked before use.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

std::int32_t round_saturate_i32(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
  // values out of range.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::string TasksAnchor::to_json() const {
  // The ordered variant writes keys in the order they are assigned; the plain json type would sort
  // them and put placement first.
  nlohmann::ordered_json j;
  j["side"] = side;
  j["tailLeft"] = tail_left;
  j["placement"] = placement;
  return j.dump();
}

TasksPlacement compute_tasks_placement(Point32 pet_pos, Size32 pet_size, Size32 bubble_size,
                                       PhysicalRect work_area) {
  const double px = pet_pos.x, py = pet_pos.y, pw = pet_size.width, ph = pet_size.height;
  const double tw = bubble_size.width, th = bubble_size.height;
  const double wl = work_area.left, wt = work_area.top, ww = work_area.width, wh = work_area.height;

  const double ax = px + kAnchorX * pw;
  const double ay = py + kAnchorY * ph;

  const double min_x = wl + kMargin;
  const double max_x = wl + kMargin + (ww - kSideMargins) - tw;
  const double centre = wl + kMargin + (ww - kSideMargins) * 0.5;
  const bool left_of_centre = ax < centre;
  const bool fits_across = min_x <= max_x;

  // Example: a 160 wide pet at x 1700 in a 1920 wide area has its anchor at 1780. With a 760 wide
  // bubble, min_x is 14, max_x 1146 and the centre 960, so 1780 - 248 = 1532 is cut to 1146.
  double x0 = min_x;
  if (fits_across)
    x0 = clamp(ax + (left_of_centre ? kLeftOfCentreOffset : kRightOfCentreOffset), min_x, max_x);
  // The tail must still be able to reach the anchor.
  const double x1 = clamp(x0, ax - tw + kTailInset - kTailReach, ax - kTailInset + kTailReach);
  // The work area is applied last, so it wins over the tail's reach. A bubble wider than the area
  // starts at its left margin.
  const double x = fits_across ? clamp(x1, min_x, max_x) : min_x;

  const double min_y = wt + kMargin + kTopExtra;
  const double max_bottom = wt + wh - kMargin;
  const double above_y = py - kMargin - th - kAboveGap;
  const double below_y = py + ph + kBelowGap;
  auto fits = [&](double y) { return y >= min_y && y + th <= max_bottom; };

  double y;
  double height = th;
  std::string placement;
  // Above the pet is tried first, so the bubble goes there whenever both sides have room.
  if (fits(above_y)) {
    y = above_y;
    placement = "top";
  } else if (fits(below_y)) {
    y = below_y;
    placement = "bottom";
  } else {
    // Neither side holds the whole bubble. It takes the roomier side, shorter (its card
    // scrolls), instead of being pushed over the pet; only when both sides are too short for
    // a usable bubble is it clamped into the area as it stands.
    const double above_bottom = py - kMargin - kAboveGap;
    const double room_above = std::floor(above_bottom - min_y);
    const double room_below = std::floor(max_bottom - below_y);
    const double room = std::max(room_above, room_below);
    // Example: work area 700 high from 0, pet at y 300 and 160 high, bubble 420. Above there is
    // 274 - 32 = 242, below 686 - 468 = 218, so the bubble goes on top with height 242. A room
    // that passes this test is never negative, which the unsigned cast of the height relies on.
    if (room >= std::min(th, kMinShortHeight)) {
      height = std::min(th, room);
      if (room_above >= room_below) {
        y = above_bottom - height;
        placement = "top";
      } else {
        y = below_y;
        placement = "bottom";
      }
    } else {
      const double hi = max_bottom - th;
      // A bubble taller than the area has hi below min_y; its top edge then stays visible and the
      // bottom runs over.
      auto clamp_y = [&](double v) { return min_y > hi ? min_y : clamp(v, min_y, hi); };
      const double above = clamp_y(above_y);
      const double below = clamp_y(below_y);
      const double above_distance = std::abs(ay - (above + th));
      const double below_distance = std::abs(ay - below);
      // The side whose bubble edge ends up nearer the anchor after clamping wins; a tie goes to
      // the top.
      if (below_distance < above_distance) {
        y = below;
        placement = "bottom";
      } else {
        y = above;
        placement = "top";
      }
    }
  }

  double tail_left = kMinTail;
  // Measured from the final x, so it must come after all horizontal clamping. In the example above
  // it is 1780 - 1146 = 634, within 46 to 726. A bubble narrower than 80 has no valid range and
  // keeps kMinTail.
  if (!(tw - kTailInset < kMinTail)) tail_left = clamp(ax - x, kMinTail, tw - kTailInset);

  TasksPlacement out;
  out.position = {round_saturate_i32(x), round_saturate_i32(y)};
  out.size = {bubble_size.width, static_cast<std::uint32_t>(height)};
  out.anchor = {left_of_centre ? "right" : "left", tail_left, placement};
  return out;
}

framework::Result<std::string> position_tasks_window(TasksPlacementHost& host) {
  if (!host.has_window("pet")) return framework::err("pet window not found");
  if (!host.has_window("tasks")) return framework::err("tasks window not found");

  auto pet_pos = host.outer_position("pet");
  if (!pet_pos) return framework::err(pet_pos.error());
  auto pet_size = host.outer_size("pet");
  if (!pet_size) return framework::err(pet_size.error());
  // The bubble may have been shortened by an earlier placement: each one starts from the full size.
  auto bubble = host.outer_size("tasks");
  Size32 bubble_size = bubble ? *bubble
                              : Size32{static_cast<std::uint32_t>(kDefaultBubbleWidth),
                                       static_cast<std::uint32_t>(kDefaultBubbleHeight)};
  if (auto full = host.configured_size("tasks")) bubble_size = *full;

  auto current = host.current_monitor("pet");
  if (!current) return framework::err(current.error());
  // A pet on no monitor falls back to the primary one. With neither, the call fails here, before a
  // work area is asked for.
  std::optional<PhysicalRect> fallback = *current;
  if (!fallback) fallback = host.primary_monitor();
  if (!fallback) return framework::err(monitor_not_found());

  const double ax = pet_pos->x + kAnchorX * pet_size->width;
  const double ay = pet_pos->y + kAnchorY * pet_size->height;
  const PhysicalRect work =
      host.work_area_at(round_saturate_i32(ax), round_saturate_i32(ay)).value_or(*fallback);

  const TasksPlacement placed = compute_tasks_placement(*pet_pos, *pet_size, bubble_size, work);
  // The resize comes before the move and is skipped when the size already matches or could not be
  // read. Its failure is ignored, as is that of the event; only a failed move is reported.
  if (bubble && (bubble->width != placed.size.width || bubble->height != placed.size.height))
    (void)host.set_size_physical("tasks", placed.size);
  if (auto moved = host.set_position_physical("tasks", placed.position); !moved)
    return framework::err(moved.error());
  (void)host.emit_to("tasks", "tasks-anchor-updated", placed.anchor.to_json());
  return placed.anchor.side;
}

LogicalPoint keep_inside(LogicalPoint at, double width, double height, const LogicalRect& area) {
  // Each axis is handled alone: 80 wide at 1900 in an area from 0 to 1920 moves to 1840.
  auto axis = [](double v, double size, double lo, double extent) {
    const double hi = lo + extent - size;
    return hi < lo ? lo : clamp(v, lo, hi);
  };
  return {axis(at.x, width, area.left, area.width), axis(at.y, height, area.top, area.height)};
}

std::optional<LogicalPoint> read_place(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  auto x = stored.find("x"), y = stored.find("y");
  if (x == stored.end() || y == stored.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  const double px = x->get<double>(), py = y->get<double>();
  // Far beyond any screen is no place: a number that large came from a damaged file.
  constexpr double kFar = 1e7;
  if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > kFar || std::abs(py) > kFar) return std::nullopt;
  return LogicalPoint{px, py};
}

nlohmann::json place_json(LogicalPoint at) { return {{"x", at.x}, {"y", at.y}}; }

namespace {

// Room left at the top of the work area, where windows opened there keep their title bars.
constexpr double kTitleStrip = 48;
constexpr double kTrayGap = 4;
constexpr double kFallbackSide = 80;

LogicalRect logical(const PhysicalRect& r, double s) { return {r.left / s, r.top / s, r.width / s, r.height / s}; }

}  // namespace

Corner tray_corner(const LogicalRect& tray, const LogicalRect& area) {
  const double cx = tray.left + tray.width * 0.5, cy = tray.top + tray.height * 0.5;
  return {cx >= area.left + area.width * 0.5, cy >= area.top + area.height * 0.5};
}

Corner panel_corner(const MonitorAreas& m) {
  // A panel shows as a gap between the bounds and the work area. Bounds 1080 high with work from
  // 32 down to 1080 mean a panel at the top only, so the corner is top right.
  const double bl = m.bounds.left, bt = m.bounds.top, br = bl + m.bounds.width, bb = bt + m.bounds.height;
  const double wl = m.work.left, wt = m.work.top, wr = wl + m.work.width, wb = wt + m.work.height;
  const bool top = wt > bt, bottom = wb < bb, left = wl > bl, right = wr < br;
  return {!(left && !right), !(top && !bottom)};
}

std::optional<PetPlace> compute_first_pet_place(std::optional<LogicalRect> tray, std::optional<LogicalRect> tray_area,
                                                std::optional<MonitorAreas> primary, double s,
                                                std::optional<Size32> size) {
  const double w = size ? size->width / s : kFallbackSide, h = size ? size->height / s : kFallbackSide;
  // The tray counts only together with its work area; with either missing, the primary monitor's
  // panels decide.
  if (tray && tray_area) {
    const Corner c = tray_corner(*tray, *tray_area);
    LogicalPoint at{tray->left + tray->width * 0.5 - w * 0.5, 0};
    // Under a top tray the lower of two limits applies: for an icon ending at 28 and an area
    // starting at 32, the larger of 32 and 80 gives 80.
    at.y = c.bottom ? tray->top - kTrayGap - h
                    : std::max(tray->top + tray->height + kTrayGap, tray_area->top + kTitleStrip);
    return PetPlace{keep_inside(at, w, h, *tray_area), c};
  }
  if (!primary) return std::nullopt;
  const Corner c = panel_corner(*primary);
  const LogicalRect a = logical(primary->work, s);
  const LogicalPoint at{c.right ? a.left + a.width - w : a.left, c.bottom ? a.top + a.height - h : a.top + kTitleStrip};
  return PetPlace{keep_inside(at, w, h, a), c};
}

namespace {

std::optional<KeptCorner> place_pet(PetPlacementHost& host, bool by_tray, bool move,
                                    std::optional<KeptCorner> unless_moved_from) {
  if (!host.has_window("pet")) return std::nullopt;
  const double s = host.scale_factor("pet").value_or(1.0);
  std::optional<Size32> size;
  if (auto got = host.outer_size("pet")) size = *got;
  const double w = size ? size->width / s : kFallbackSide, h = size ? size->height / s : kFallbackSide;
  // Turns a top-left position into the kept corner: a 160 square at (1740, 840) kept at bottom
  // right gives (1900, 1000).
  auto corner_at = [&](LogicalPoint at, Corner c) {
    return KeptCorner{{c.right ? at.x + w : at.x, c.bottom ? at.y + h : at.y}, c};
  };
  auto now = [&]() -> std::optional<LogicalPoint> {
    auto p = host.outer_position("pet");
    if (!p) return std::nullopt;
    return LogicalPoint{p->x / s, p->y / s};
  };
  // This check runs before anything is changed. It compares the kept corner, not the top-left, so
  // growth away from that corner does not look like a move. One logical unit of slack absorbs
  // rounding between physical and logical positions.
  if (unless_moved_from) {
    const auto here = now();
    if (!here) return std::nullopt;
    const KeptCorner kept = corner_at(*here, unless_moved_from->corner);
    if (std::abs(kept.at.x - unless_moved_from->at.x) > 1 || std::abs(kept.at.y - unless_moved_from->at.y) > 1)
      return kept;
  }
  std::optional<LogicalRect> tray, area;
  if (by_tray && host.has_tray("main")) {
    // A host that gives no place (a collapsed icon, or one that never tells) counts as unknown.
    if (auto r = host.tray_rect("main"); r && *r) {
      const auto& t = **r;
      const LogicalRect at{t.position_physical ? t.left / s : t.left, t.position_physical ? t.top / s : t.top,
                           t.size_physical ? t.width / s : t.width, t.size_physical ? t.height / s : t.height};
      // A rectangle less than one unit high is treated as no place, which leads to the panels'
      // corner.
      if (at.height >= 1) {
        tray = at;
        // Scaled back up because work_area_at takes physical pixels.
        const double cx = (at.left + at.width * 0.5) * s, cy = (at.top + at.height * 0.5) * s;
        if (auto a = host.work_area_at(round_saturate_i32(cx), round_saturate_i32(cy))) area = logical(*a, s);
      }
    }
  }
  const auto place = compute_first_pet_place(tray, area, host.primary_monitor(), s, size);
  if (!place) return std::nullopt;
  // Set even when the pet is not to be moved, so a pet with its own place also keeps this corner
  // when its size changes.
  host.keep_corner("pet", place->corner);
  if (!move) {
    const auto here = now();
    return here ? std::optional<KeptCorner>(corner_at(*here, place->corner)) : std::nullopt;
  }
  (void)host.set_position_logical("pet", place->at.x, place->at.y);
  // The place asked for, not one read back from the host.
  return corner_at(place->at, place->corner);
}

}  // namespace

std::optional<KeptCorner> place_pet_by_panels(PetPlacementHost& host) { return place_pet(host, false, true, std::nullopt); }

std::optional<KeptCorner> place_pet_by_tray(PetPlacementHost& host, bool move, std::optional<KeptCorner> unless_moved_from) {
  return place_pet(host, true, move, unless_moved_from);
}

}  // namespace shell
