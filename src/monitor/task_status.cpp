/*
 * Converts task statuses to their two spellings by table position, and the lower-case spelling
 * back to a status.
 */
#include "monitor/task_status.h"

#include <array>

namespace monitor {

namespace {

// Both tables are indexed by the enum's value, so their order must follow TaskStatus: Waiting is 4
// and finds "waiting" at index 4.
constexpr std::array<std::string_view, 7> kTaskSerialised{"idle",    "thinking", "generating", "running",
                                                          "waiting", "error",    "completed"};
constexpr std::array<std::string_view, 7> kTaskDisplay{"Idle",    "Thinking", "Generating", "Running",
                                                       "Waiting", "Error",    "Completed"};

}  // namespace

std::string_view serialised_name(TaskStatus status) { return kTaskSerialised.at(static_cast<std::size_t>(status)); }
std::string_view display_name(TaskStatus status) { return kTaskDisplay.at(static_cast<std::size_t>(status)); }

std::optional<TaskStatus> task_status_from_serialised(std::string_view name) {
  // The match is exact and case-sensitive: "error" gives Error, while "Error" gives nothing.
  for (std::size_t i = 0; i < kTaskSerialised.size(); ++i)
    if (kTaskSerialised[i] == name) return static_cast<TaskStatus>(i);
  return std::nullopt;
}

}  // namespace monitor
