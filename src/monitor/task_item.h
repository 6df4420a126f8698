#pragma once
// One entry of the update's activeTasks, made from a reading that has a task status. Key order of
// its JSON object is the field order below.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "monitor/task_keys.h"

namespace monitor {

// Its task keys (TaskKeys, the title as "title") follow errorMessage in the JSON.
struct TaskItem : TaskKeys {
  std::string tool;
  std::string name;
  std::string status;
  std::optional<std::string> description;
  std::optional<float> progress;  // never set; written as null
  std::uint32_t files_affected = 0;
  std::uint32_t active_sessions = 0;
  std::optional<std::string> model_name;
  std::optional<std::string> error_message;
  std::optional<std::string> category;  // of the reading it was made from

  bool operator==(const TaskItem&) const = default;
};

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const TaskItem& task);

}  // namespace monitor
