// Activity score and movement: streak length, busy providers, the 45-second cooldown.
#include <gtest/gtest.h>

#include <chrono>

#include "monitor/score.h"
#include "monitor/update_json.h"
#include "support/fake_readings.h"
#include "support/manual_clock.h"

namespace {

using namespace monitor;
using engine_fakes::reading;
using std::chrono::milliseconds;

TEST(ActivityScoreBands, StreakTable) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t busy;
    Movement movement;
    const char* score;  // shortest float form, as the pages see it
  };
  const Case cases[] = {
      {0, 1, Movement::Walk, "25.0"},     {59, 1, Movement::Walk, "48.6"},    {60, 1, Movement::Run, "50.0"},
      {179, 1, Movement::Run, "73.8"},    {180, 1, Movement::Sprint, "75.0"}, {300, 1, Movement::Sprint, "100.0"},
      {100000, 1, Movement::Sprint, "100.0"},
      {100, 2, Movement::Sprint, "75.0"},  // 1.8 must be a double: 100 * 1.8 is exactly 180
      {33, 2, Movement::Walk, "48.6"},     // t = 59
      {24, 3, Movement::Run, "50.0"},      // t = 60
      {80, 1, Movement::Run, "54.0"},      {80, 3, Movement::Sprint, "79.166664"},
      {10, 0, Movement::Walk, "29.0"},     // cooldown counts as one provider
      {18446744073709551615ull, 3, Movement::Sprint, "100.0"},  // saturates
  };
  for (const auto& c : cases) {
    const ActivityScore s = score_for_streak(c.seconds, c.busy);
    EXPECT_EQ(s.movement, c.movement) << c.seconds << "s x" << c.busy;
    EXPECT_EQ(f32_json(s.score).dump(), c.score) << c.seconds << "s x" << c.busy;
    EXPECT_EQ(s.active_provider_count, std::max<std::uint64_t>(c.busy, 1));
    EXPECT_EQ(s.cooldown, c.busy == 0);
  }
}

struct TrackerRun {
  engine_fakes::ManualClock clock;
  ActivityTracker tracker;

  ActivityScore at(long long ms, const std::vector<ProviderSnapshot>& providers) {
    clock.set(milliseconds(ms));
    return tracker.update(providers, clock.monotonic());
  }
};

TEST(ActivityTracker, FirstBusyPassStartsAWalk) {
  TrackerRun run;
  const ActivityScore s = run.at(0, {reading("a", "A", ActivityLevel::ActiveMedium)});
  EXPECT_EQ(s, (ActivityScore{1, 25.0f, Movement::Walk, false}));
  EXPECT_TRUE(run.tracker.streak_start && run.tracker.last_active);
}

TEST(ActivityTracker, BusyKeysFoldTheProcessSuffixOfEveryReading) {
  TrackerRun run;
  EXPECT_EQ(run.at(0, {reading("x", "X", ActivityLevel::ActiveHigh),
                       reading("x-process", "X (process)", ActivityLevel::ActiveHigh, true)})
                .active_provider_count,
            1u);
  // A main reading that happens to end in "-process" is shortened too.
  EXPECT_EQ(run.at(1000, {reading("y", "Y", ActivityLevel::ActiveMedium),
                          reading("y-process", "Y", ActivityLevel::ActiveMedium, false)})
                .active_provider_count,
            1u);
  EXPECT_EQ(run.at(2000, {reading("a", "A", ActivityLevel::ActiveMedium), reading("b", "B", ActivityLevel::ActiveHigh),
                          reading("c", "C", ActivityLevel::ActiveLow)})
                .active_provider_count,
            2u);
}

// A dirty working tree is a risk, not work: it neither starts nor holds nor widens a streak.
TEST(ActivityTracker, GitReadingsDoNotMoveThePet) {
  TrackerRun run;
  const auto tree = engine_fakes::git_reading("repo", "Repo", ActivityLevel::ActiveHigh);
  for (long long at : {0, 180'000, 300'000})
    EXPECT_EQ(run.at(at, {tree}), ActivityScore{}) << at;
  EXPECT_EQ(run.at(301'000, {tree, reading("a", "A", ActivityLevel::ActiveMedium)}),
            (ActivityScore{1, 25.0f, Movement::Walk, false}));
  // Only the tree left: no activity, the streak ends.
  EXPECT_EQ(run.at(302'000, {tree}), ActivityScore{});
}

TEST(ActivityTracker, LowOnlyWithoutEarlierActivityIsIdle) {
  TrackerRun run;
  EXPECT_EQ(run.at(0, {reading("a", "A", ActivityLevel::ActiveLow)}), ActivityScore{});
  EXPECT_FALSE(run.tracker.streak_start);
}

TEST(ActivityTracker, CooldownKeepsTheStreakFor45WholeSeconds) {
  TrackerRun run;
  const std::vector<ProviderSnapshot> busy{reading("a", "A", ActivityLevel::ActiveHigh)};
  const std::vector<ProviderSnapshot> low{reading("a", "A", ActivityLevel::ActiveLow)};
  run.at(0, busy);
  run.at(10'000, busy);  // last_active = 10 s, streak from 0

  const ActivityScore cool = run.at(10'000 + 44'900, low);
  EXPECT_TRUE(cool.cooldown);
  EXPECT_EQ(cool.active_provider_count, 1u);
  EXPECT_EQ(cool.movement, Movement::Walk);
  EXPECT_EQ(f32_json(cool.score).dump(), "29.0");  // the streak stands at s = 10, where work stopped

  EXPECT_EQ(run.at(10'000 + 45'000, low), ActivityScore{});
  EXPECT_FALSE(run.tracker.streak_start);
  // last_active still holds the old instant, so low-only passes stay idle.
  EXPECT_TRUE(run.tracker.last_active);
  EXPECT_EQ(run.at(60'000, low), ActivityScore{});
  // A new busy pass starts over at walk 25.
  EXPECT_EQ(run.at(61'000, busy), (ActivityScore{1, 25.0f, Movement::Walk, false}));
}

// After work ends the pet never speeds up: a cooldown keeps the movement and score of the last
// busy pass, however long the streak would have grown meanwhile.
TEST(ActivityTracker, CooldownNeverSpeedsThePetUp) {
  TrackerRun run;
  const std::vector<ProviderSnapshot> busy{reading("a", "A", ActivityLevel::ActiveHigh)};
  const std::vector<ProviderSnapshot> low{reading("a", "A", ActivityLevel::ActiveLow)};
  for (long long t = 0; t <= 50'000; t += 3'000) run.at(t, busy);  // last busy pass at 48 s
  const ActivityScore last = run.at(48'000, busy);
  EXPECT_EQ(last.movement, Movement::Walk);
  for (long long t = 51'000; t < 48'000 + 45'000; t += 3'000) {
    const ActivityScore cool = run.at(t, low);
    EXPECT_TRUE(cool.cooldown) << t;
    EXPECT_EQ(cool.movement, Movement::Walk) << t;
    EXPECT_EQ(cool.score, last.score) << t;
  }
  // Two busy tools: the cooldown counts one, so it slows down rather than holds.
  TrackerRun two;
  const std::vector<ProviderSnapshot> both{reading("a", "A", ActivityLevel::ActiveHigh),
                                           reading("b", "B", ActivityLevel::ActiveHigh)};
  EXPECT_EQ(two.at(0, both).movement, Movement::Walk);
  EXPECT_EQ(two.at(100'000, both).movement, Movement::Sprint);  // t = 180
  EXPECT_EQ(two.at(110'000, low).movement, Movement::Run);      // s = 100, one busy key
}

TEST(ActivityTracker, APassWithoutActivityEndsTheStreakAndForgetsLastActive) {
  TrackerRun run;
  run.at(0, {reading("a", "A", ActivityLevel::ActiveHigh)});
  EXPECT_EQ(run.at(3000, {reading("a", "A", ActivityLevel::Inactive)}), ActivityScore{});
  EXPECT_FALSE(run.tracker.last_active);
  EXPECT_FALSE(run.tracker.streak_start);
  EXPECT_EQ(run.at(6000, {reading("a", "A", ActivityLevel::ActiveLow)}), ActivityScore{});
  EXPECT_EQ(run.at(9000, {}), ActivityScore{});
}

TEST(ActivityTracker, MultiplierAppliesToTheWholeStreak) {
  TrackerRun run;
  run.at(0, {reading("a", "A", ActivityLevel::ActiveHigh)});
  EXPECT_EQ(run.at(80'000, {reading("a", "A", ActivityLevel::ActiveHigh)}).movement, Movement::Run);
  EXPECT_EQ(run.at(80'500, {reading("a", "A", ActivityLevel::ActiveHigh), reading("b", "B", ActivityLevel::ActiveHigh),
                            reading("c", "C", ActivityLevel::ActiveMedium)})
                .movement,
            Movement::Sprint);
  EXPECT_EQ(run.at(81'000, {reading("a", "A", ActivityLevel::ActiveHigh)}).movement, Movement::Run);
}

}  // namespace
