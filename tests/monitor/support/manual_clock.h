#pragma once
// The engine's two clocks, moved by hand.
#include <atomic>
#include <chrono>

#include "monitor/clock.h"

namespace engine_fakes {

// Monotonic and wall clocks that only move when told.
class ManualClock {
 public:
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }
  void set(std::chrono::milliseconds at) { offset_ms_ = at.count(); }
  monitor::MonotonicTime monotonic() const { return base_ + std::chrono::milliseconds(offset_ms_.load()); }
  monitor::WallTime wall() const { return wall_base_ + std::chrono::milliseconds(offset_ms_.load()); }
  void set_wall_base(monitor::WallTime base) { wall_base_ = base; }

 private:
  monitor::MonotonicTime base_ = std::chrono::steady_clock::now();
  monitor::WallTime wall_base_ = monitor::WallTime(std::chrono::milliseconds(1'700'000'000'000));
  std::atomic<long long> offset_ms_{0};
};

}  // namespace engine_fakes
