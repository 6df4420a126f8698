#pragma once
// The two clocks of the monitor: monotonic instants for ages and streaks, wall time for the
// records' epoch milliseconds.
#include <chrono>
#include <cstdint>

namespace monitor {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Milliseconds since 1970 of a wall-clock reading; 0 before 1970.
inline std::uint64_t epoch_ms(WallTime time) {
  const auto since = time.time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace monitor
