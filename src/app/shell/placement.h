#pragma once
// Window placement arithmetic of the shell: the task bubble beside the pet, and the pet under a
// tray icon that sits at the top of the screen. The window system is reached through the small
// host interfaces below, so the rules run (and are tested) without a display.
#include <framework/result.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace shell {

struct PhysicalRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Size32 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Point32 {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Payload of "tasks-anchor-updated".
struct TasksAnchor {
  std::string side;       // "left" or "right"
  double tail_left = 0;   // physical pixels from the bubble's left edge
  std::string placement;  // "top" or "bottom"

  std::string to_json() const;  // compact, keys side, tailLeft, placement
};

struct TasksPlacement {
  Point32 position;  // where the bubble window goes (physical)
  Size32 size;       // the bubble's size there: shorter than asked when only that keeps it off the pet
  TasksAnchor anchor;
};

// Nearest integer, halves away from zero, saturated to the signed 32-bit range; NaN gives 0.
std::int32_t round_saturate_i32(double v);

// The bubble's position, size and tail for a pet rectangle, the bubble's full size and the work
// area. The bubble never covers the pet while either side of it leaves the bubble a usable height.
TasksPlacement compute_tasks_placement(Point32 pet_pos, Size32 pet_size, Size32 bubble_size,
                                       PhysicalRect work_area);

// What the bubble placement needs of the window system (all physical pixels).
class TasksPlacementHost {
 public:
  virtual ~TasksPlacementHost() = default;
  virtual bool has_window(const std::string& label) = 0;
  virtual framework::Result<Point32> outer_position(const std::string& label) = 0;
  virtual framework::Result<Size32> outer_size(const std::string& label) = 0;
  // The size the window was configured with (physical); nullopt when unknown.
  virtual std::optional<Size32> configured_size(const std::string& label) = 0;
  virtual framework::Result<void> set_size_physical(const std::string& label, Size32 size) = 0;
  // The full bounds of the window's current monitor; nullopt when it has none.
  virtual framework::Result<std::optional<PhysicalRect>> current_monitor(const std::string& label) = 0;
  virtual std::optional<PhysicalRect> primary_monitor() = 0;
  // The work area of the monitor nearest to the point; nullopt when it cannot be read.
  virtual std::optional<PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) = 0;
  virtual framework::Result<void> set_position_physical(const std::string& label, Point32 pos) = 0;
  virtual framework::Result<void> emit_to(const std::string& label, const std::string& event,
                                          const std::string& payload) = 0;
};

// Places "tasks" beside "pet", announces the anchor to the bubble page, gives back the side.
framework::Result<std::string> position_tasks_window(TasksPlacementHost& host);

inline std::string monitor_not_found() { return "monitor not found"; }

// The tray rectangle as the window system reports it: position and size each physical or logical.
struct TrayRect {
  double left = 0, top = 0;
  bool position_physical = true;
  double width = 0, height = 0;
  bool size_physical = true;
};

// The corner of the screen the pet keeps to: where the tray is.
struct Corner {
  bool right = true;
  bool bottom = true;
  friend bool operator==(const Corner&, const Corner&) = default;
};

// A monitor's full bounds and work area (physical pixels).
struct MonitorAreas {
  PhysicalRect bounds;
  PhysicalRect work;
};

class PetPlacementHost {
 public:
  virtual ~PetPlacementHost() = default;
  virtual bool has_tray(const std::string& id) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual framework::Result<double> scale_factor(const std::string& label) = 0;
  virtual framework::Result<std::optional<TrayRect>> tray_rect(const std::string& id) = 0;
  virtual framework::Result<Size32> outer_size(const std::string& label) = 0;
  virtual framework::Result<Point32> outer_position(const std::string& label) = 0;
  // The work area of the monitor nearest to the point (physical); nullopt when it cannot be read.
  virtual std::optional<PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) = 0;
  // The primary monitor; nullopt when there is none.
  virtual std::optional<MonitorAreas> primary_monitor() = 0;
  virtual framework::Result<void> set_position_logical(const std::string& label, double x, double y) = 0;
  // The corner of the window that stays put when its size changes.
  virtual void keep_corner(const std::string& label, Corner corner) = 0;
};

struct LogicalPoint {
  double x = 0, y = 0;
};
struct LogicalRect {
  double left = 0, top = 0, width = 0, height = 0;
};

// The window's top-left moved the least so that a window of that size lies inside the area; a
// window larger than the area keeps its top-left corner on it.
LogicalPoint keep_inside(LogicalPoint at, double width, double height, const LogicalRect& area);

// A stored place {"x": number, "y": number}; nullopt for anything else.
std::optional<LogicalPoint> read_place(const nlohmann::json& stored);
nlohmann::json place_json(LogicalPoint at);

// The tray's corner of its work area: top when the icon's centre lies in the area's upper half,
// right when in its right half.
Corner tray_corner(const LogicalRect& tray, const LogicalRect& work_area);

// The corner of the panels of a monitor whose tray place is unknown: top when a panel takes room
// at the top only, left when one does at the left only; else bottom right.
Corner panel_corner(const MonitorAreas& monitor);

struct PetPlace {
  LogicalPoint at;
  Corner corner;
};

// Where the pet first stands, wholly inside the work area, in logical units: by the tray icon
// (under it at the top, above it at the bottom) when its place is known, else in the primary
// monitor's corner on its panels' side. At the top it stays below the strip where windows keep
// their title bars. nullopt when there is no place to go by.
std::optional<PetPlace> compute_first_pet_place(std::optional<LogicalRect> tray, std::optional<LogicalRect> tray_area,
                                                std::optional<MonitorAreas> primary, double scale,
                                                std::optional<Size32> pet_outer_size);

// The corner of the pet's window that stays put as its size changes, and where it stands (logical).
struct KeptCorner {
  LogicalPoint at;
  Corner corner;
};

// Puts the pet by the tray's corner (see compute_first_pet_place) and has it keep that corner
// when its size changes; with move false only the corner is kept (the pet has a place of its own).
// With unless_moved_from, what an earlier placement gave back: a pet whose corner stands
// elsewhere now was moved since, and stays. Gives back the kept corner, or nullopt when nothing
// was placed.
std::optional<KeptCorner> place_pet_by_tray(PetPlacementHost& host, bool move = true,
                                            std::optional<KeptCorner> unless_moved_from = std::nullopt);
// The same as though the tray icon had no place: at start, before the tray host has put the
// icon anywhere, its rectangle is not yet where it will be.
std::optional<KeptCorner> place_pet_by_panels(PetPlacementHost& host);

}  // namespace shell
