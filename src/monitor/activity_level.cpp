/*
 * Maps activity levels to their two spellings and back, using the enum's number as the index into
 * both tables.
 */
#include "monitor/activity_level.h"

#include <array>

namespace monitor {

namespace {

// Entries must stay in the enum's order, or names and levels part ways.
constexpr std::array<std::string_view, 4> kActivitySerialised{"inactive", "active_low", "active_medium",
                                                              "active_high"};
constexpr std::array<std::string_view, 4> kActivityDisplay{"Inactive", "ActiveLow", "ActiveMedium", "ActiveHigh"};

}  // namespace

// A value outside the enum makes at() throw instead of reading past the table.
std::string_view serialised_name(ActivityLevel level) { return kActivitySerialised.at(static_cast<std::size_t>(level)); }
std::string_view display_name(ActivityLevel level) { return kActivityDisplay.at(static_cast<std::size_t>(level)); }

std::optional<ActivityLevel> activity_level_from_serialised(std::string_view name) {
  for (std::size_t i = 0; i < kActivitySerialised.size(); ++i)
    if (kActivitySerialised[i] == name) return static_cast<ActivityLevel>(i);
  return std::nullopt;
}

}  // namespace monitor
