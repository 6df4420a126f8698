/*
 * Lets a test steer each adapter an engine owns and watch what comes out. fake_provider makes the
 * scripts and make_engine wraps those same shared scripts in adapters, so the test can still
 * change answers, gates and failures once the engine runs. A poll blocks on its script's gate; one
 * mutex guards the script's state, and one condition variable serves both the gate and a test
 * waiting for polls. The recording emitter pairs its lock and wakeup the same way.
 */
#include "support/engine_fakes.h"

#include <stdexcept>

#include "monitor/process_table.h"

namespace engine_fakes {

void AdapterScript::answer(std::optional<ProviderSnapshot> next) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(next);
}

void AdapterScript::close_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

void AdapterScript::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
  }
  changed_.notify_all();
}

void AdapterScript::throw_on_poll(bool on) {
  std::lock_guard lock(mutex_);
  throw_ = on;
}

void AdapterScript::open_gate_on_interrupt(bool on) {
  std::lock_guard lock(mutex_);
  open_on_interrupt_ = on;
}

// The count rises even when the gate stays shut. A gate opened here stays open for later polls
// until close_gate is called.
void AdapterScript::interrupt() {
  {
    std::lock_guard lock(mutex_);
    ++interrupts_;
    if (open_on_interrupt_) gate_open_ = true;
  }
  changed_.notify_all();
}

int AdapterScript::interrupts() const {
  std::lock_guard lock(mutex_);
  return interrupts_;
}

int AdapterScript::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

void AdapterScript::wait_for_polls(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return polls_ >= count; });
}

std::optional<ProviderSnapshot> AdapterScript::poll() {
  std::unique_lock lock(mutex_);
  ++polls_;
  // Wakes wait_for_polls before blocking on the gate, so a test can tell that a poll is under way
  // though it has not returned.
  changed_.notify_all();
  // The wait releases the mutex, which is what lets another thread open the gate. The failure flag
  // and the answer are read afterwards, so changes made while the poll hung still count.
  changed_.wait(lock, [&] { return gate_open_; });
  if (throw_) throw std::runtime_error("scripted failure");
  return answer_;
}

FakeProvider fake_provider(std::string id, std::string name, int adapters, bool fallback_enabled) {
  FakeProvider p{std::move(id), std::move(name), fallback_enabled, {}};
  for (int i = 0; i < adapters; ++i) p.scripts.push_back(std::make_shared<AdapterScript>());
  return p;
}

monitor::EngineOptions options_with(const std::shared_ptr<ManualClock>& clock, std::chrono::milliseconds deadline) {
  monitor::EngineOptions options;
  options.deadline = deadline;
  options.monotonic_now = [clock] { return clock->monotonic(); };
  options.wall_now = [clock] { return clock->wall(); };
  return options;
}

std::shared_ptr<monitor::MonitorEngine> make_engine(const std::vector<FakeProvider>& providers,
                                                    monitor::EngineOptions options,
                                                    std::shared_ptr<monitor::ProcessTable> table) {
  std::vector<monitor::ProviderAdapters> built;
  for (const auto& p : providers) {
    monitor::ProviderAdapters entry;
    entry.id = p.id;
    entry.name = p.name;
    entry.fallback_enabled = p.fallback_enabled;
    for (const auto& script : p.scripts) entry.adapters.push_back(std::make_unique<FakeAdapter>(script));
    built.push_back(std::move(entry));
  }
  if (!table) table = std::make_shared<monitor::StaticProcessTable>();
  return std::make_shared<monitor::MonitorEngine>(std::move(built), std::move(table), std::move(options));
}

void RecordingEmitter::emit(std::string_view event, std::string json_payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(json_payload)});
  }
  changed_.notify_all();
  // The event is already stored and the waiters woken, so wait_for also counts emits that fail.
  if (fail_) throw std::runtime_error("no window");
}

void RecordingEmitter::emit_to(std::string_view, std::string_view event, std::string json_payload) {
  emit(event, std::move(json_payload));
}

std::vector<RecordingEmitter::Event> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingEmitter::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return events_.size() >= count; });
}

}  // namespace engine_fakes
