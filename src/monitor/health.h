#pragma once
// How well the monitor itself works: one state per configured source and a summary report.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitor/health_report.h"

namespace monitor {

// What was loaded for one provider description.
struct ProviderSummary {
  std::string id;
  std::string name;
  std::uint64_t adapter_count = 0;
  std::uint64_t main_adapter_count = 0;
  bool skipped = false;

  bool operator==(const ProviderSummary&) const = default;
};

// The readings of one pass counted for one source.
struct ProviderTally {
  std::uint64_t responding = 0;
  std::uint64_t main = 0;
  std::uint64_t fallback = 0;
  bool active = false;

  bool operator==(const ProviderTally&) const = default;
};

using ProviderTallies = std::map<std::string, ProviderTally, std::less<>>;

SourceState source_state_for(const ProviderSummary& summary, const ProviderTallies& tallies);

MonitorHealth compute_health(std::vector<SourceState> source_states, std::uint64_t summary_count,
                             std::uint64_t adapter_count, std::uint64_t responding_adapters);

}  // namespace monitor
