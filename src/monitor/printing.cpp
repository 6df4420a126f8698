// The monitor's enums by their names and its records as the JSON the pages receive, so a failing
// comparison says which value it met.
#include <ostream>

#include "monitor/glob.h"
#include "monitor/provider_config.h"
#include "monitor/score.h"
#include "monitor/update_json.h"
#include "monitor/workflow.h"

namespace monitor {
namespace {

// A text that is not UTF-8 is shown replaced rather than throwing in the middle of a report.
std::string text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::ostream& as_json(std::ostream& os, const Json& json) { return os << text(json); }

}  // namespace

std::ostream& operator<<(std::ostream& os, ActivityLevel level) { return os << display_name(level); }
std::ostream& operator<<(std::ostream& os, TaskStatus status) { return os << display_name(status); }
std::ostream& operator<<(std::ostream& os, Movement movement) { return os << serialised_name(movement); }
std::ostream& operator<<(std::ostream& os, WorkflowState state) { return os << serialised_name(state); }

std::ostream& operator<<(std::ostream& os, GitWarning warning) {
  switch (warning) {
    case GitWarning::None: return os << "none";
    case GitWarning::Conflict: return os << "conflict";
    case GitWarning::Deletion: return os << "deletion";
    case GitWarning::Config: return os << "config";
    case GitWarning::Other: return os << "other";
  }
  return os << "GitWarning(" << static_cast<int>(warning) << ")";
}

std::ostream& operator<<(std::ostream& os, ProcessMatchMode mode) {
  switch (mode) {
    case ProcessMatchMode::exact_only: return os << "exact_only";
    case ProcessMatchMode::exact_or_contains: return os << "exact_or_contains";
  }
  return os << "ProcessMatchMode(" << static_cast<int>(mode) << ")";
}

std::ostream& operator<<(std::ostream& os, const ActivityScore& s) {
  return os << "{score " << s.score << ", " << s.movement << ", " << s.active_provider_count << " busy"
            << (s.cooldown ? ", cooldown}" : "}");
}

std::ostream& operator<<(std::ostream& os, const WorkflowOutcome& o) {
  Json risks = Json::array();
  for (const auto& r : o.risk_items) risks.push_back(to_json(r));
  return os << "{" << o.state << ", confidence " << int{o.confidence} << ", message " << text(o.workflow_message)
            << ", next " << text(o.next_action) << ", focus "
            << (o.focus_task ? text(to_json(*o.focus_task)) : std::string("none")) << ", risks " << text(risks) << "}";
}

std::ostream& operator<<(std::ostream& os, const ActionHint& hint) { return as_json(os, to_json(hint)); }
std::ostream& operator<<(std::ostream& os, const ProviderSnapshot& snapshot) { return as_json(os, to_json(snapshot)); }
std::ostream& operator<<(std::ostream& os, const TaskItem& task) { return as_json(os, to_json(task)); }
std::ostream& operator<<(std::ostream& os, const FocusTask& focus) { return as_json(os, to_json(focus)); }
std::ostream& operator<<(std::ostream& os, const RiskItem& risk) { return as_json(os, to_json(risk)); }
std::ostream& operator<<(std::ostream& os, const SourceState& state) { return as_json(os, to_json(state)); }
std::ostream& operator<<(std::ostream& os, const MonitorHealth& health) { return as_json(os, to_json(health)); }
std::ostream& operator<<(std::ostream& os, const MonitorUpdate& update) { return as_json(os, to_json(update)); }

namespace glob {

std::ostream& operator<<(std::ostream& os, WalkEnd end) {
  switch (end) {
    case WalkEnd::kComplete: return os << "complete";
    case WalkEnd::kStopped: return os << "stopped";
    case WalkEnd::kOverEntries: return os << "over_entries";
    case WalkEnd::kOverTime: return os << "over_time";
  }
  return os << "WalkEnd(" << static_cast<int>(end) << ")";
}

}  // namespace glob
}  // namespace monitor
