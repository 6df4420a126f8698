#pragma once
// Window and monitor geometry. Physical values are device pixels; logical values are
// device-independent and get multiplied by the window's scale factor.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace framework {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

using Position = std::variant<LogicalPosition, PhysicalPosition>;

// A monitor's full bounds (not its work area), in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// A work area as edges, physical pixels; right and bottom are exclusive.
struct WorkArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

enum class Theme { light, dark };

}  // namespace framework
