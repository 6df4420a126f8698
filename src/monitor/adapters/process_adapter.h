#pragma once
// Watches a provider through its running processes: the summed CPU use of the processes whose
// names match gives the activity, and for 180 s after it falls the task reads as just finished.
// One type serves as a description's main "process" adapter and as its process fallback.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"

namespace monitor {

class ProcessAdapter final : public Adapter {
 public:
  struct Settings {
    std::string id;
    std::string name;
    std::vector<std::string> names;           // lower-cased when the adapter is built
    std::vector<std::string> parent_exclude;  // lower-cased when the adapter is built
    float cpu_active_threshold = 5.0f;
    ProcessMatchMode match_mode = ProcessMatchMode::exact_or_contains;
    bool fallback = false;
  };

  // The main adapter: names from `activity.process`, else from `process_fallback`; nothing when
  // the description has neither.
  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::shared_ptr<ProcessTable> table);
  static std::unique_ptr<ProcessAdapter> create(const ProviderConfig& config, std::shared_ptr<ProcessTable> table,
                                                AdapterClock clock);
  // The fallback: only for an enabled `process_fallback` table; reports as "<id>-process".
  static std::unique_ptr<Adapter> create_fallback(const ProviderConfig& config, std::shared_ptr<ProcessTable> table);
  static std::unique_ptr<ProcessAdapter> create_fallback(const ProviderConfig& config,
                                                         std::shared_ptr<ProcessTable> table, AdapterClock clock);

  ProcessAdapter(Settings settings, std::shared_ptr<ProcessTable> table, AdapterClock clock = {});

  std::optional<ProviderSnapshot> poll() override;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::shared_ptr<ProcessTable> table_;
  AdapterClock clock_;
  std::optional<std::uint64_t> last_activity_ms_;
  std::uint32_t last_matched_count_ = 0;
};

}  // namespace monitor
