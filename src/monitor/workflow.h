#pragma once
// The pet's view of the user's work: the task list, the workflow state, risks and a focus task.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/task_item.h"
#include "monitor/workflow_records.h"

namespace monitor {

struct ProviderSnapshot;

enum class WorkflowState : std::uint8_t { Idle, Working, WaitingInput, Blocked, MultiTool, Review };

// "idle", "working", "waiting_input", ...
std::string_view serialised_name(WorkflowState state);

struct WorkflowOutcome {
  std::string workflow_message;
  std::vector<RiskItem> risk_items;  // at most 4
  std::optional<FocusTask> focus_task;
  std::string next_action;
  WorkflowState state = WorkflowState::Idle;
  std::uint8_t confidence = 0;

  bool operator==(const WorkflowOutcome&) const = default;
};

std::vector<TaskItem> tasks_from_snapshots(const std::vector<ProviderSnapshot>& snapshots);

// `now_ms`: the wall clock in epoch milliseconds, read once by the caller.
WorkflowOutcome compute_workflow(const std::vector<ProviderSnapshot>& snapshots, const std::vector<TaskItem>& tasks,
                                 float score, std::uint64_t now_ms);

// True for the states that ask the user to look.
bool reminder_needed(WorkflowState state);

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, WorkflowState state);
std::ostream& operator<<(std::ostream& os, const WorkflowOutcome& outcome);

}  // namespace monitor
