#pragma once
// What a provider's current task is doing.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace monitor {

enum class TaskStatus : std::uint8_t {
  Idle = 0,
  Thinking = 1,
  Generating = 2,
  Running = 3,
  Waiting = 4,
  Error = 5,
  Completed = 6,
};

// "idle" ... "completed"; equal to the display name lower-cased.
std::string_view serialised_name(TaskStatus status);
// "Idle" ... "Completed".
std::string_view display_name(TaskStatus status);
std::optional<TaskStatus> task_status_from_serialised(std::string_view name);
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, TaskStatus status);

}  // namespace monitor
