#pragma once
// The monitor engine (adapters, result slots, shared process table, score tracker) and its scan;
// monitor_thread.h runs it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <framework/poisonable_mutex.h>

#include "monitor/adapters/adapter.h"
#include "monitor/clock.h"
#include "monitor/health.h"
#include "monitor/scan_log.h"
#include "monitor/score.h"

namespace monitor {

class ProcessTable;
struct MonitorUpdate;
struct ProviderConfig;
struct ProviderSnapshot;

// Clocks and limits a scan uses; tests shorten the deadline and drive the clocks.
struct EngineOptions {
  // How long a scan waits for its adapters' answers.
  std::chrono::milliseconds deadline{5000};
  // Process-table age and activity streaks.
  std::function<MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
  // The update's timestamp and the workflow's idea of "recent".
  std::function<WallTime()> wall_now = [] { return std::chrono::system_clock::now(); };
};

// One description's adapters, as the factory made them.
struct ProviderAdapters {
  std::string id;
  std::string name;
  std::string category;  // given to every reading of its adapters
  bool fallback_enabled = false;  // a process_fallback table with enabled = true
  AdapterList adapters;
};

using AdapterFactory = std::function<AdapterList(const ProviderConfig&, const std::shared_ptr<ProcessTable>&)>;

namespace detail {
class AnswerChannel;
struct WorkerCount;
}  // namespace detail

class MonitorEngine {
 public:
  // Each adapter behind its own lock, so that a scan worker can hold and use it.
  struct AdapterHandle {
    framework::PoisonableMutex mutex;
    std::unique_ptr<Adapter> adapter;
    // A worker is polling it; no new one starts until that worker is done, however many passes
    // go by meanwhile.
    std::atomic<bool> in_flight{false};
  };

  // Builds from the descriptions of `providers_dir` (load order = priority); never fails.
  explicit MonitorEngine(const std::filesystem::path& providers_dir, EngineOptions options = {});
  // Builds from decoded descriptions; `factory` makes each one's adapters (the real ones when
  // not given).
  MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                EngineOptions options = {});
  MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                EngineOptions options, const AdapterFactory& factory);
  // Builds from adapters already made, in load order.
  MonitorEngine(std::vector<ProviderAdapters> providers, std::shared_ptr<ProcessTable> process_table,
                EngineOptions options = {});

  MonitorEngine(const MonitorEngine&) = delete;
  MonitorEngine& operator=(const MonitorEngine&) = delete;
  // Interrupts the adapters still being polled and waits a little for their workers; a worker
  // stuck beyond that ends on its own later (it holds what it uses).
  ~MonitorEngine();

  // One monitoring pass. Only the monitor thread calls it (never two at once). It waits for the
  // adapters' answers at most until the deadline; an adapter still at work keeps its earlier
  // reading and is polled again once its worker is done.
  MonitorUpdate scan();

  // For stopping: a pass that is collecting stops waiting, and the adapters being polled are
  // interrupted. Later passes do not wait for answers. Callable from any thread.
  void interrupt();

  // Workers still running (late adapters), for tests.
  std::size_t workers_running() const;

  const std::vector<ProviderSummary>& summaries() const { return summaries_; }
  const std::vector<std::string>& adapter_provider_ids() const { return adapter_provider_ids_; }
  std::size_t adapter_count() const { return adapters_.size(); }
  const std::shared_ptr<ProcessTable>& process_table() const { return process_table_; }
  // A copy of the result slots, one per adapter.
  std::vector<std::optional<ProviderSnapshot>> last_results() const;

  // The locks themselves, for tests that poison them.
  framework::PoisonableMutex& adapter_mutex(std::size_t index) { return adapters_.at(index)->mutex; }
  framework::PoisonableMutex& results_mutex() { return results_mutex_; }
  framework::PoisonableMutex& tracker_mutex() { return tracker_mutex_; }

 private:
  void add_provider(ProviderAdapters provider);
  void finish_construction();
  void refresh_process_table();
  // Fills the slots of the adapters that answer in time; gives which ones did.
  std::vector<bool> poll_adapters();
  void interrupt_adapters_in_flight();
  // A tool whose process fallback saw its processes and now finds none has ended: its busy or
  // waiting reading from before that moment reads done. Runs with the results lock held.
  void settle_sessions_of_gone_processes(const std::vector<bool>& answered);

  EngineOptions options_;
  std::vector<std::shared_ptr<AdapterHandle>> adapters_;
  std::vector<std::string> adapter_provider_ids_;
  std::vector<std::string> adapter_categories_;
  std::vector<bool> adapter_is_fallback_;  // the process fallback of its description
  std::vector<ProviderSummary> summaries_;
  std::shared_ptr<ProcessTable> process_table_;
  std::optional<MonotonicTime> process_last_refresh_;  // touched by the scan only
  mutable framework::PoisonableMutex results_mutex_;
  std::vector<std::optional<ProviderSnapshot>> last_results_;
  std::vector<bool> process_seen_;                               // per fallback: ever found its processes
  std::vector<std::optional<std::uint64_t>> process_gone_since_ms_;  // per fallback: found none since
  framework::PoisonableMutex tracker_mutex_;
  ActivityTracker tracker_;
  ScanLogGate scan_log_gate_;  // touched by the scan only
  std::shared_ptr<detail::WorkerCount> workers_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex channel_mutex_;
  std::shared_ptr<detail::AnswerChannel> collecting_;  // the channel of the pass that is collecting
};

}  // namespace monitor
