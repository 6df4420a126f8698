#pragma once
// The records the monitor produces: what every adapter's poll returns (ProviderSnapshot) and the
// "monitor-update" payload built by each scan. Key order of the JSON objects is the field order
// below; the pages read them by key, so names and order must not drift.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace monitor {

using Json = nlohmann::ordered_json;

// Ordered: comparisons such as "at least active_medium" rely on it.
enum class ActivityLevel : std::uint8_t { Inactive = 0, ActiveLow = 1, ActiveMedium = 2, ActiveHigh = 3 };

enum class TaskStatus : std::uint8_t {
  Idle = 0,
  Thinking = 1,
  Generating = 2,
  Running = 3,
  Waiting = 4,
  Error = 5,
  Completed = 6,
};

enum class WorkflowState : std::uint8_t { Idle, Working, WaitingInput, Blocked, MultiTool, Review };

enum class Movement : std::uint8_t { Sprint, Run, Walk, Idle };

// "inactive", "active_low", ... (JSON and the status maps of provider descriptions).
std::string_view serialised_name(ActivityLevel level);
// "Inactive", "ActiveLow", ... (the scan's log line).
std::string_view display_name(ActivityLevel level);
std::optional<ActivityLevel> activity_level_from_serialised(std::string_view name);

// "idle" ... "completed"; equal to the display name lower-cased.
std::string_view serialised_name(TaskStatus status);
// "Idle" ... "Completed".
std::string_view display_name(TaskStatus status);
std::optional<TaskStatus> task_status_from_serialised(std::string_view name);

std::string_view serialised_name(WorkflowState state);

// The taskKind of every git status reading: risks, the workflow and the summary find git readings
// by it, whatever id the description gave them.
inline constexpr std::string_view kGitStatusKind = "git_status";
std::string_view serialised_name(Movement movement);

struct ActionHint {
  std::string label;
  std::optional<std::string> kind;  // omitted when absent

  bool operator==(const ActionHint&) const = default;
};

// One adapter's reading of one provider.
struct ProviderSnapshot {
  std::string provider_id;
  std::string provider_name;
  ActivityLevel activity = ActivityLevel::Inactive;
  std::optional<std::uint64_t> last_active_ts;  // epoch ms
  std::optional<std::uint32_t> lines_added;
  std::optional<std::uint32_t> files_changed;
  std::optional<std::string> model_name;
  std::optional<TaskStatus> task_status;
  std::optional<std::string> task_description;
  std::optional<std::string> error_message;
  std::uint32_t active_session_count = 0;
  bool is_fallback = false;  // key omitted when false
  // Keys below are omitted when absent.
  std::optional<std::string> task_id;
  std::optional<std::string> task_title;
  std::optional<std::string> task_kind;
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_title;
  std::optional<std::string> waiting_on;
  std::optional<std::string> blocker;
  std::optional<std::string> next_action_hint;
  std::optional<std::vector<ActionHint>> action_hints;
  // The category of the description that made the reading ("ai_cli", "editor", ...), its
  // process fallback's included; the engine sets it.
  std::optional<std::string> category;

  bool operator==(const ProviderSnapshot&) const = default;
};

// One entry of activeTasks, made from a snapshot that has a task status.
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

struct SourceState {
  std::string source_id;
  std::string source_name;
  std::string state;  // "active", "idle", "degraded", "unavailable", "skipped"
  std::uint64_t expected_adapters = 0;
  std::uint64_t responding_adapters = 0;
  std::string message;  // after the two counters in JSON

  bool operator==(const SourceState&) const = default;
};

struct MonitorHealth {
  std::string level;  // "ok", "warn", "error"
  std::string message;
  std::uint64_t expected_sources = 0;
  std::uint64_t loaded_sources = 0;
  std::uint64_t skipped_sources = 0;
  std::uint64_t responding_sources = 0;
  std::uint64_t degraded_sources = 0;
  std::uint64_t unavailable_sources = 0;
  std::uint64_t expected_adapters = 0;
  std::uint64_t responding_adapters = 0;
  std::uint64_t successful_adapters = 0;
  std::vector<SourceState> source_states;

  bool operator==(const MonitorHealth&) const = default;
};

// The payload of "monitor-update".
struct MonitorUpdate {
  std::vector<ProviderSnapshot> providers;
  float score = 0.0f;
  std::string movement;
  std::uint64_t active_provider_count = 0;
  std::uint64_t timestamp = 0;
  std::vector<TaskItem> active_tasks;
  std::string workflow_state;
  std::string workflow_message;
  std::string developer_summary;
  bool reminder_needed = false;
  std::optional<FocusTask> focus_task;
  std::optional<std::string> next_action;
  std::vector<RiskItem> risk_items;
  std::uint8_t workflow_confidence = 0;
  MonitorHealth monitor_health;

  bool operator==(const MonitorUpdate&) const = default;
};

inline bool is_git_reading(const ProviderSnapshot& s) { return s.task_kind == kGitStatusKind; }

Json to_json(const ActionHint& hint);
Json to_json(const ProviderSnapshot& snapshot);
Json to_json(const TaskItem& task);
Json to_json(const FocusTask& focus);
Json to_json(const RiskItem& risk);
Json to_json(const SourceState& state);
Json to_json(const MonitorHealth& health);
Json to_json(const MonitorUpdate& update);

// An f32 as a JSON number in its shortest round-trip form (25.0, 48.6); null when not finite.
Json f32_json(float value);

// Compact JSON text; invalid UTF-8 in a text is replaced rather than failing the whole update.
std::string to_json_text(const MonitorUpdate& update);

}  // namespace monitor
