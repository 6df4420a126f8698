#pragma once
// The monitor engine (adapters, result slots, shared process table, score tracker), its scan, and
// the thread that scans, emits "monitor-update" to every window and pauses, until stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/emitter.h>
#include <framework/poisonable_mutex.h>
#include <framework/result.h>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/factory.h"
#include "monitor/health.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"
#include "monitor/score.h"
#include "monitor/types.h"

namespace monitor {

using WallTime = std::chrono::system_clock::time_point;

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

// Milliseconds since 1970 of a wall-clock reading; 0 before 1970.
std::uint64_t epoch_ms(WallTime time);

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
  // Builds from decoded descriptions; `factory` makes each one's adapters.
  MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                EngineOptions options = {}, const AdapterFactory& factory = create_adapters);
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
  std::shared_ptr<detail::WorkerCount> workers_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex channel_mutex_;
  std::shared_ptr<detail::AnswerChannel> collecting_;  // the channel of the pass that is collecting
};

// A reading with the id of the description whose adapter gave it.
struct FiledReading {
  std::string description_id;
  ProviderSnapshot reading;
};

// Leaves out the fallback readings of every description that also has a main reading at
// active_medium or above; the rest keep their order. Matched by description, not by the
// readings' own ids, which a main adapter may choose (an editor extension's variant id).
std::vector<ProviderSnapshot> drop_superseded_fallbacks(std::vector<FiledReading> readings);

// The scan's one log line, without its trailing newline.
std::string scan_log_line(const std::vector<ProviderSnapshot>& providers, const ActivityScore& score);

// Handle of the monitor thread. Stopping (or destroying) it wakes the pause and joins the thread,
// which then ends after its current scan at the latest.
class MonitorThread {
 public:
  struct StopSignal {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable wake;
    // Run by request(), before it returns: cuts the scan in progress short.
    std::function<void()> on_request;

    void request();
    // Pauses up to `duration`; true when stop was requested meanwhile.
    bool pause(std::chrono::milliseconds duration);
  };

  MonitorThread() = default;
  MonitorThread(std::shared_ptr<StopSignal> stop, std::thread handle);
  MonitorThread(MonitorThread&& other) noexcept;
  MonitorThread& operator=(MonitorThread&& other) noexcept;
  ~MonitorThread();

  void stop_and_join();
  bool joinable() const { return handle_.has_value(); }

 private:
  std::shared_ptr<StopSignal> stop_;
  std::optional<std::thread> handle_;
};

// The thread body: scan, emit "monitor-update" to every window, pause `interval_ms`, until stopped.
void monitor_emit_loop(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                       std::shared_ptr<MonitorThread::StopSignal> stop, std::uint64_t interval_ms);

MonitorThread start_monitor_thread(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                                   std::uint64_t interval_ms);

// What the application keeps while the monitor runs; destroying it stops and joins the thread.
struct RunningMonitor {
  std::shared_ptr<MonitorEngine> engine;
  MonitorThread thread;
};

// The monitor start of the setup: engine from "<resource_dir>/providers", then the thread with a
// 3000 ms pause. An unresolved resource folder prints its line and gives the error back; a thread
// the system refuses gives "failed to spawn thread: ...".
framework::Result<RunningMonitor> start_monitor(const framework::Result<std::filesystem::path>& resource_dir,
                                                std::shared_ptr<framework::Emitter> emitter,
                                                std::uint64_t interval_ms = 3000);
// The same with an emitter that outlives the returned RunningMonitor (the application itself).
framework::Result<RunningMonitor> start_monitor(const framework::Result<std::filesystem::path>& resource_dir,
                                                framework::Emitter& emitter, std::uint64_t interval_ms = 3000);

}  // namespace monitor
