#include "monitor/monitor_thread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include <framework/dropped_failure.h>

#include "monitor/diag.h"
#include "monitor/engine.h"
#include "monitor/fill.h"
#include "monitor/update_json.h"

namespace monitor {

namespace {

// Longer pauses than this would overflow the clock arithmetic of a timed wait.
std::chrono::milliseconds pause_length(std::uint64_t interval_ms) {
  constexpr std::uint64_t kLongest = 365ull * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(interval_ms, kLongest)));
}

}  // namespace

void MonitorThread::StopSignal::request() {
  {
    std::lock_guard lock(mutex);
    stop.store(true);
  }
  wake.notify_all();
  if (on_request) on_request();
}

bool MonitorThread::StopSignal::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, duration, [this] { return stop.load(); });
}

MonitorThread::MonitorThread(std::shared_ptr<StopSignal> stop, std::thread handle)
    : stop_(std::move(stop)), handle_(std::move(handle)) {}

MonitorThread::MonitorThread(MonitorThread&& other) noexcept
    : stop_(std::move(other.stop_)), handle_(std::move(other.handle_)) {
  other.handle_.reset();
}

MonitorThread& MonitorThread::operator=(MonitorThread&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    handle_ = std::move(other.handle_);
    other.handle_.reset();
  }
  return *this;
}

MonitorThread::~MonitorThread() { stop_and_join(); }

void MonitorThread::stop_and_join() {
  if (stop_) stop_->request();
  if (handle_) {
    if (handle_->joinable() && handle_->get_id() != std::this_thread::get_id()) handle_->join();
    else if (handle_->joinable()) handle_->detach();
    handle_.reset();
  }
}

void monitor_emit_loop(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                       std::shared_ptr<MonitorThread::StopSignal> stop, std::uint64_t interval_ms) {
  // Named so that its share of the program's CPU can be told apart.
  pthread_setname_np(pthread_self(), "monitor");
  try {
    while (!stop->stop.load()) {
      MonitorUpdate update = engine->scan();
      try {
        if (emitter) emitter->emit("monitor-update", to_json_text(update));
      } catch (...) {
        // A failed emit changes nothing; the next pass tries again.
        static framework::DroppedFailure dropped("monitor: sending an update");
        dropped.report();
      }
      // Wakes early on stop, so stopping never waits out a whole pause.
      if (stop->pause(pause_length(interval_ms))) break;
    }
  } catch (const std::exception& e) {
    diag(fill("monitor: monitor thread stopped: {}", {e.what()}));
  } catch (...) {
    diag("monitor: monitor thread stopped");
  }
}

MonitorThread start_monitor_thread(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                                   std::uint64_t interval_ms) {
  auto stop = std::make_shared<MonitorThread::StopSignal>();
  // A weak hold: the stop signal must not keep the engine alive.
  stop->on_request = [weak = std::weak_ptr<MonitorEngine>(engine)] {
    if (auto e = weak.lock()) e->interrupt();
  };
  std::thread handle(monitor_emit_loop, std::move(emitter), std::move(engine), stop, interval_ms);
  return MonitorThread(std::move(stop), std::move(handle));
}

framework::Result<RunningMonitor> start_monitor(const framework::Result<std::filesystem::path>& resource_dir,
                                                std::shared_ptr<framework::Emitter> emitter, std::uint64_t interval_ms) {
  if (!resource_dir) {
    diag(fill("monitor: failed to locate resource directory: {}", {resource_dir.error()}));
    return framework::err(resource_dir.error());
  }
  auto engine = std::make_shared<MonitorEngine>(*resource_dir / "providers");
  try {
    MonitorThread thread = start_monitor_thread(std::move(emitter), engine, interval_ms);
    return RunningMonitor{std::move(engine), std::move(thread)};
  } catch (const std::system_error& e) {
    // The system refused a thread: the setup fails with that reason rather than an exception.
    return framework::err(fill("failed to spawn thread: {}", {e.what()}));
  }
}

framework::Result<RunningMonitor> start_monitor(const framework::Result<std::filesystem::path>& resource_dir,
                                                framework::Emitter& emitter, std::uint64_t interval_ms) {
  // Not owned: the caller keeps the emitter alive until the RunningMonitor is gone.
  return start_monitor(resource_dir, std::shared_ptr<framework::Emitter>(&emitter, [](framework::Emitter*) {}),
                       interval_ms);
}

}  // namespace monitor
