#pragma once
// The health report of the update: one state per configured source and the totals. Key order of
// their JSON objects is the field order below.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace monitor {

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

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const SourceState& state);
std::ostream& operator<<(std::ostream& os, const MonitorHealth& health);

}  // namespace monitor
