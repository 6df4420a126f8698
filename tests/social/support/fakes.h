/*
 * Stands in for the emitter, the datagram source and the clock, so presence code can run on
 * scripted input and virtual time. Each scripted arrival first moves a clock shared with the test,
 * then yields its outcome; when the script runs out, the receiver lowers the shared running flag.
 * Emitted events are stored under a mutex, so a test can wait for them from another thread.
 */
#pragma once
// Test doubles for LAN presence: an emitter that records, a scripted receiver, a settable clock.
#include "social/discovery/listener.h"

#include <framework/emitter.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace social::test {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingEmitter final : public framework::Emitter {
 public:
  void emit(std::string_view event, std::string json_payload) override {
    {
      std::lock_guard<std::mutex> hold(m_);
      events_.push_back({std::string(event), std::move(json_payload)});
    }
    cv_.notify_all();
  }
  // Targeted emits are only counted: their arguments are dropped and waiters are not woken.
  void emit_to(std::string_view, std::string_view, std::string) override {
    std::lock_guard<std::mutex> hold(m_);
    ++emit_to_calls_;
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> hold(m_);
    return events_;
  }
  int emit_to_calls() const {
    std::lock_guard<std::mutex> hold(m_);
    return emit_to_calls_;
  }
  // Waits (bounded, so a fault fails instead of hanging) until pred holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> hold(m_);
    // pred runs with m_ held, so it must use the vector it is given; calling events() from it
    // would lock the same mutex twice.
    return cv_.wait_for(hold, limit, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  int emit_to_calls_ = 0;
};

class FakeClock {
 public:
  Instant now() const { return *t_; }
  void set(Instant t) { *t_ = t; }
  void advance(std::chrono::nanoseconds d) { *t_ += d; }
  MonotonicClock as_clock() const {
    // The closure holds the shared instant itself, so it follows later set() calls and may outlive
    // this object.
    auto t = t_;
    return [t] { return *t; };
  }

 private:
  // Copies of the clock share this one instant, which is how the receiver's copy moves the test's
  // time.
  std::shared_ptr<Instant> t_ = std::make_shared<Instant>(std::chrono::seconds(1000));
};

// One scripted receive: the clock is moved to `at` first, then the outcome is given.
struct Arrival {
  std::chrono::milliseconds at;  // since the clock's start
  RecvOutcome::Kind kind = RecvOutcome::Kind::datagram;
  std::string bytes;
  std::string error;
  std::uint32_t from = 0x0A000001;  // 10.0.0.1 unless a test says otherwise
};

inline Arrival datagram(std::chrono::milliseconds at, std::string bytes) {
  return {at, RecvOutcome::Kind::datagram, std::move(bytes), {}};
}
inline Arrival datagram(std::chrono::milliseconds at, std::string bytes, std::uint32_t from) {
  return {at, RecvOutcome::Kind::datagram, std::move(bytes), {}, from};
}
inline Arrival timeout(std::chrono::milliseconds at) {
  return {at, RecvOutcome::Kind::timed_out, {}, {}};
}
inline Arrival receive_error(std::chrono::milliseconds at, std::string text) {
  return {at, RecvOutcome::Kind::error, {}, std::move(text)};
}

// Plays the script, then lowers the running flag so the loop ends after that turn.
class ScriptedReceiver final : public DatagramReceiver {
 public:
  ScriptedReceiver(std::deque<Arrival> script, FakeClock clock, std::shared_ptr<RunningFlag> running,
                   std::function<void(std::size_t)> before_each = {})
      : script_(std::move(script)), clock_(clock), start_(clock.now()), running_(std::move(running)),
        before_each_(std::move(before_each)) {}

  RecvOutcome receive(std::span<std::uint8_t> buf) override {
    // The hook gets a zero-based call number before the clock moves, also on the turn that finds
    // the script empty: two arrivals give 0, 1 and 2.
    if (before_each_) before_each_(calls_);
    ++calls_;
    if (script_.empty()) {
      std::lock_guard<framework::PoisonableMutex> hold(running_->lock);
      running_->value = false;
      return {RecvOutcome::Kind::timed_out, 0, {}, {}};
    }
    Arrival a = std::move(script_.front());
    script_.pop_front();
    // Offsets count from the start, not from the previous arrival: from 1000 s, arrivals at 250 ms
    // and 400 ms set 1000.25 s and 1000.4 s.
    clock_.set(start_ + a.at);
    if (a.kind != RecvOutcome::Kind::datagram) return {a.kind, 0, a.error, {}};
    // An oversized datagram is used up and reported as an error, never truncated.
    if (a.bytes.size() > buf.size()) return {RecvOutcome::Kind::error, 0, "too long", {}};
    std::copy(a.bytes.begin(), a.bytes.end(), buf.begin());
    return {RecvOutcome::Kind::datagram, a.bytes.size(), {}, Ipv4Endpoint{a.from, 23456}};
  }

 private:
  std::deque<Arrival> script_;
  FakeClock clock_;
  Instant start_;
  std::shared_ptr<RunningFlag> running_;
  std::function<void(std::size_t)> before_each_;
  std::size_t calls_ = 0;
};

}  // namespace social::test
