#include <system_error>

#include "monitor/diag.h"
#include "monitor/fill.h"
#include "monitor/mod.h"
#include "monitor/provider_loader.h"

namespace monitor {

MonitorEngine::MonitorEngine(const std::filesystem::path& providers_dir, EngineOptions options)
    : MonitorEngine(load_providers(providers_dir), make_system_process_table(), std::move(options)) {}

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
