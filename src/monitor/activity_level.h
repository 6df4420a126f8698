#pragma once
// How busy a provider looks, in four ordered bands.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace monitor {

// Ordered: comparisons such as "at least active_medium" rely on it.
enum class ActivityLevel : std::uint8_t { Inactive = 0, ActiveLow = 1, ActiveMedium = 2, ActiveHigh = 3 };

// "inactive", "active_low", ... (JSON and the status maps of provider descriptions).
std::string_view serialised_name(ActivityLevel level);
// "Inactive", "ActiveLow", ... (the scan's log line).
std::string_view display_name(ActivityLevel level);
std::optional<ActivityLevel> activity_level_from_serialised(std::string_view name);
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, ActivityLevel level);

}  // namespace monitor
