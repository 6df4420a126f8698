#pragma once
// The clocks an adapter reads; tests drive them by hand.
#include <chrono>
#include <cstdint>
#include <functional>

#include "monitor/activity_level.h"
#include "monitor/clock.h"

namespace monitor {

struct AdapterClock {
  std::function<WallTime()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };

  // Milliseconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
  std::uint64_t now_ms() const;
};

// The activity bands of an age in whole seconds, shared by the time-based adapters:
// at most 10 s high, 30 s medium, 60 s low, older inactive.
ActivityLevel level_for_age_seconds(std::uint64_t seconds);

}  // namespace monitor
