#pragma once
// The payload of "monitor-update", built by each scan. Key order of its JSON object is the field
// order below; the pages read it by key, so names and order must not drift.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "monitor/health_report.h"
#include "monitor/snapshot.h"
#include "monitor/task_item.h"
#include "monitor/workflow_records.h"

namespace monitor {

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

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const MonitorUpdate& update);

}  // namespace monitor
