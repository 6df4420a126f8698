#pragma once
// What the workflow points the user at besides its state: the focus task and the risks. Key
// order of their JSON objects is the field order below.
#include <iosfwd>
#include <optional>
#include <string>

namespace monitor {

struct FocusTask {
  std::string title;
  std::string detail;
  std::string source;
  std::string status;
  // Omitted when absent.
  std::optional<std::string> task_id;
  std::optional<std::string> workflow_id;
  std::optional<std::string> waiting_on;
  std::optional<std::string> blocker;
  std::optional<std::string> next_action_hint;

  bool operator==(const FocusTask&) const = default;
};

struct RiskItem {
  std::string level;  // "high", "medium", "low"
  std::string title;
  std::string detail;
  std::string source;
  // Omitted when absent.
  std::optional<std::string> task_id;
  std::optional<std::string> workflow_id;
  std::optional<std::string> action_hint;

  bool operator==(const RiskItem&) const = default;
};

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const FocusTask& focus);
std::ostream& operator<<(std::ostream& os, const RiskItem& risk);

}  // namespace monitor
