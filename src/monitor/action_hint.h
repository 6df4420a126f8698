#pragma once
// A suggested next step attached to a reading and to the task made from it.
#include <iosfwd>
#include <optional>
#include <string>

namespace monitor {

struct ActionHint {
  std::string label;
  std::optional<std::string> kind;  // omitted when absent

  bool operator==(const ActionHint&) const = default;
};

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const ActionHint& hint);

}  // namespace monitor
