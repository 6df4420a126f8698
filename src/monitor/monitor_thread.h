#pragma once
// The thread that runs the monitor engine: scan, emit "monitor-update" to every window, pause,
// until stopped; and the setup's start of engine and thread together.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <framework/emitter.h>
#include <framework/result.h>

namespace monitor {

class MonitorEngine;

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
