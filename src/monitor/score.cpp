/*
 * Turns the providers' activity levels into a running streak, and the streak's length into a
 * movement and a score. ActivityTracker::update carries streak_start and last_active from one pass
 * to the next, so passes must come in time order. Medium or high activity extends the streak; low
 * activity alone only holds it for a short cooldown, after which it is dropped.
 */
#include "monitor/score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "monitor/snapshot.h"

namespace monitor {

namespace {

constexpr std::array<std::string_view, 4> kMovementSerialised{"sprint", "run", "walk", "idle"};

constexpr std::string_view kProcessSuffix = "-process";

std::string_view busy_key(std::string_view provider_id) {
  // A tool and its "-process" reading share one key, so "foo" and "foo-process" count as one busy
  // provider.
  if (provider_id.ends_with(kProcessSuffix)) provider_id.remove_suffix(kProcessSuffix.size());
  return provider_id;
}

std::uint64_t whole_seconds_since(MonotonicTime since, MonotonicTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

std::uint64_t saturating_trunc(double value) {
  // The negated test also catches NaN; casting NaN, or a value of 2^64 or more, would be
  // undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::string_view serialised_name(Movement movement) { return kMovementSerialised.at(static_cast<std::size_t>(movement)); }

ActivityScore score_for_streak(std::uint64_t seconds, std::uint64_t busy) {
  // Double on purpose: a float 1.8 would put two providers at 100 s just below the sprint band.
  const double multiplier = busy > 2 ? 2.5 : busy == 2 ? 1.8 : 1.0;
  const std::uint64_t t = saturating_trunc(static_cast<double>(seconds) * multiplier);

  ActivityScore result;
  float score;
  if (t < 60) {
    result.movement = Movement::Walk;
    score = 25.0f + static_cast<float>(t) / 60.0f * 24.0f;
  } else if (t < 180) {
    result.movement = Movement::Run;
    score = 50.0f + static_cast<float>(t - 60) / 120.0f * 24.0f;
  } else {
    result.movement = Movement::Sprint;
    // t - 180 cannot wrap in this branch, and the cap of 120 holds the score at 100 from t = 300
    // on.
    score = 75.0f + static_cast<float>(std::min<std::uint64_t>(t - 180, 120)) / 120.0f * 25.0f;
  }
  result.score = std::min(score, 100.0f);
  result.active_provider_count = std::max<std::uint64_t>(busy, 1);
  result.cooldown = busy == 0;
  return result;
}

ActivityScore ActivityTracker::update(const std::vector<ProviderSnapshot>& providers, MonotonicTime now) {
  std::set<std::string_view> busy;
  bool some_activity = false;
  for (const auto& p : providers) {
    // A dirty working tree is a risk to look at, not work going on.
    if (is_git_reading(p)) continue;
    if (p.activity >= ActivityLevel::ActiveMedium) busy.insert(busy_key(p.provider_id));
    if (p.activity != ActivityLevel::Inactive) some_activity = true;
  }

  bool compute = false;
  if (some_activity && !busy.empty()) {
    last_active = now;
    compute = true;
  } else if (some_activity) {
    // Low activity keeps the streak for up to 44 whole seconds after the last busy pass. If work
    // resumes in that time, the streak goes on from its old start, lull included.
    compute = last_active && whole_seconds_since(*last_active, now) < 45;
  } else {
    last_active.reset();
  }

  if (!compute) {
    streak_start.reset();
    return ActivityScore{};
  }
  if (!streak_start) streak_start = now;
  // In the cooldown the streak stands where the work stopped: a lull never speeds the pet up.
  const MonotonicTime until = busy.empty() && last_active ? *last_active : now;
  // Started at 0 s, last busy at 100 s, now 130 s with low activity only: this scores 100 s with
  // no busy provider, so Run at 58 with cooldown set.
  return score_for_streak(whole_seconds_since(*streak_start, until), busy.size());
}

}  // namespace monitor
