#pragma once
// A suggested next step attached to a reading and to the task made from it.
#include <optional>
#include <string>

namespace monitor {

struct ActionHint {
  std::string label;
  std::optional<std::string> kind;  // omitted when absent

  bool operator==(const ActionHint&) const = default;
};

}  // namespace monitor
