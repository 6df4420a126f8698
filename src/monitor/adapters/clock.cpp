/*
 * Turns the wall clock into epoch milliseconds and ages into activity bands with inclusive limits:
 * 10 is high, 11 medium.
 */
#include "monitor/adapters/clock.h"

namespace monitor {

std::uint64_t AdapterClock::now_ms() const { return epoch_ms(wall_now()); }

ActivityLevel level_for_age_seconds(std::uint64_t s) {
  if (s <= 10) return ActivityLevel::ActiveHigh;
  if (s <= 30) return ActivityLevel::ActiveMedium;
  if (s <= 60) return ActivityLevel::ActiveLow;
  return ActivityLevel::Inactive;
}

}  // namespace monitor
