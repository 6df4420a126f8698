#pragma once
// One entry of the update's activeTasks, made from a reading that has a task status. Key order of
// its JSON object is the field order below.
#include <iosfwd>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/action_hint.h"

namespace monitor {

struct TaskItem {
  std::string tool;
  std::string name;
  std::string status;
  std::optional<std::string> description;
  std::optional<float> progress;  // never set; written as null
  std::uint32_t files_affected = 0;
  std::uint32_t active_sessions = 0;
  std::optional<std::string> model_name;
  std::optional<std::string> error_message;
  // Keys below are omitted when absent.
  std::optional<std::string> task_id;
  std::optional<std::string> title;
  std::optional<std::string> task_kind;
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_title;
  std::optional<std::string> waiting_on;
  std::optional<std::string> blocker;
  std::optional<std::string> next_action_hint;
  std::optional<std::vector<ActionHint>> action_hints;
  std::optional<std::string> category;  // of the reading it was made from

  bool operator==(const TaskItem&) const = default;
};

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const TaskItem& task);

}  // namespace monitor
