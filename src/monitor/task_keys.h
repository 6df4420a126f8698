#pragma once
// The optional keys that say which task a reading is about and what it waits on; a reading and the
// task made from it carry the same ones. Each is omitted from the JSON when absent.
#include <optional>
#include <string>
#include <vector>

#include "monitor/action_hint.h"

namespace monitor {

struct TaskKeys {
  std::optional<std::string> task_id;
  std::optional<std::string> task_title;  // "taskTitle" in a reading's JSON, "title" in a task's
  std::optional<std::string> task_kind;
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_title;
  std::optional<std::string> waiting_on;
  std::optional<std::string> blocker;
  std::optional<std::string> next_action_hint;
  std::optional<std::vector<ActionHint>> action_hints;
  // The whole path of the folder a waiting session works in, for the user to open.
  std::optional<std::string> working_folder;
  // The whole paths of the tool's other sessions that wait too, each for its own row.
  std::optional<std::vector<std::string>> other_waiting_folders;

  bool operator==(const TaskKeys&) const = default;
};

}  // namespace monitor
