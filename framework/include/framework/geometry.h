#pragma once
// Window and monitor geometry. Physical values are device pixels; logical values are
// device-independent and get multiplied by the window's scale factor.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace framework {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
  // How a test failure shows it.
  friend std::ostream& operator<<(std::ostream& os, const PhysicalPosition& p) { return os << '(' << p.x << ", " << p.y << ')'; }
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
  friend std::ostream& operator<<(std::ostream& os, const PhysicalSize& s) { return os << s.width << 'x' << s.height; }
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
  friend std::ostream& operator<<(std::ostream& os, const WorkArea& a) {
    return os << "{left " << a.left << ", top " << a.top << ", right " << a.right << ", bottom " << a.bottom << '}';
  }
};

enum class Theme { light, dark };
inline std::ostream& operator<<(std::ostream& os, Theme theme) { return os << (theme == Theme::light ? "light" : "dark"); }

}  // namespace framework
