#pragma once
// Activity score and movement: how long the user's tools have been busy without a break.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "monitor/clock.h"

namespace monitor {

struct ProviderSnapshot;

enum class Movement : std::uint8_t { Sprint, Run, Walk, Idle };

// "sprint", "run", "walk", "idle".
std::string_view serialised_name(Movement movement);

struct ActivityScore {
  std::uint64_t active_provider_count = 0;
  float score = 0.0f;
  Movement movement = Movement::Idle;
  bool cooldown = false;

  bool operator==(const ActivityScore&) const = default;
};

class ActivityTracker {
 public:
  // Folds one pass's providers into the streak; `now` is the pass's monotonic instant.
  ActivityScore update(const std::vector<ProviderSnapshot>& providers, MonotonicTime now);

  std::optional<MonotonicTime> streak_start;
  std::optional<MonotonicTime> last_active;
};

// The score for a streak of `seconds` with `busy` distinct busy providers (0 in the cooldown).
ActivityScore score_for_streak(std::uint64_t seconds, std::uint64_t busy);

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, Movement movement);
std::ostream& operator<<(std::ostream& os, const ActivityScore& score);

}  // namespace monitor
