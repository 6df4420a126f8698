#pragma once
// A wall clock and a monotonic clock that move only when the test moves them.
#include <chrono>
#include <cstdint>
#include <deque>

#include "monitor/adapters/clock.h"

namespace fixtures {

struct FakeClock {
  std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1'800'000'000'000)};
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  // When not empty, each monotonic reading takes the next offset from the start instead.
  std::deque<std::chrono::milliseconds> mono_script;

  monitor::AdapterClock clock() {
    return {[this] { return wall; },
            [this] {
              if (mono_script.empty()) return mono;
              const auto at = std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + mono_script.front();
              mono_script.pop_front();
              return at;
            }};
  }
  std::uint64_t ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  }
};

}  // namespace fixtures
