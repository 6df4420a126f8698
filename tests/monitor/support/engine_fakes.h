#pragma once
// Stand-ins the engine tests drive: adapters with chosen answers and gates, clocks moved by hand,
// an emitter that records what it was given.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <framework/emitter.h>

#include "monitor/adapters/adapter.h"
#include "monitor/engine.h"
#include "support/fake_readings.h"
#include "support/manual_clock.h"

namespace engine_fakes {

// What a FakeAdapter answers; shared between the test and the adapter the engine owns.
class AdapterScript {
 public:
  void answer(std::optional<ProviderSnapshot> next);
  // While closed, poll() blocks: the adapter misses any deadline until opened.
  void close_gate();
  void open_gate();
  void throw_on_poll(bool on);
  // An interrupt opens the gate, as an interrupted query or a killed child ends a poll.
  void open_gate_on_interrupt(bool on);
  int polls() const;
  int interrupts() const;
  // Blocks until poll() has been entered at least `count` times.
  void wait_for_polls(int count);

 private:
  friend class FakeAdapter;
  std::optional<ProviderSnapshot> poll();
  void interrupt();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ProviderSnapshot> answer_;
  bool gate_open_ = true;
  bool throw_ = false;
  bool open_on_interrupt_ = false;
  int polls_ = 0;
  int interrupts_ = 0;
};

class FakeAdapter : public monitor::Adapter {
 public:
  explicit FakeAdapter(std::shared_ptr<AdapterScript> script) : script_(std::move(script)) {}
  std::optional<ProviderSnapshot> poll() override { return script_->poll(); }
  void interrupt() override { script_->interrupt(); }

 private:
  std::shared_ptr<AdapterScript> script_;
};

// A provider whose adapters answer by script; scripts() gives one per adapter.
struct FakeProvider {
  std::string id;
  std::string name;
  bool fallback_enabled = false;
  std::vector<std::shared_ptr<AdapterScript>> scripts;
};

FakeProvider fake_provider(std::string id, std::string name, int adapters, bool fallback_enabled = false);

monitor::EngineOptions options_with(const std::shared_ptr<ManualClock>& clock,
                                    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

std::shared_ptr<monitor::MonitorEngine> make_engine(const std::vector<FakeProvider>& providers,
                                                    monitor::EngineOptions options,
                                                    std::shared_ptr<monitor::ProcessTable> table = nullptr);

class RecordingEmitter : public framework::Emitter {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string json_payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string json_payload) override;
  std::vector<Event> events() const;
  // Blocks until at least `count` emits were made.
  void wait_for(std::size_t count);
  // Every emit throws after recording itself.
  void fail(bool on) { fail_ = on; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::atomic<bool> fail_{false};
};

}  // namespace engine_fakes
