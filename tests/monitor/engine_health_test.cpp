// Source states and the health report.
#include <gtest/gtest.h>

#include "monitor/health.h"

namespace {

using namespace monitor;

// Pins two steps of the health report through tables of cases. source_state_for turns one
// provider's summary and its tally, looked up by provider id, into a state word and a message.
// compute_health then folds a list of such states, with the adapter totals handed in beside them,
// into a level, one message and the counts per state. The second group builds its states by hand,
// so it does not depend on the first step.
TEST(SourceState, RuleTable) {
  struct Case {
    const char* what;
    ProviderSummary summary;
    // Empty means the map holds no entry for this provider, which reads as unavailable.
    std::optional<ProviderTally> tally;
    const char* state;
    const char* message;
  };
  // Earlier rules win: skipped beats a stray tally, and degraded beats activity. In "main short"
  // three adapters include two main ones; two answered, but one of those is the fallback, hence
  // 1/2. The same tally counts of 1, 0, 1 are degraded with a main adapter configured and idle
  // without one.
  const Case cases[] = {
      {"skipped", {"p", "P", 0, 0, true}, std::nullopt, "skipped", "当前系统没有加载到这个监控源。"},
      {"skipped even with a stray tally", {"p", "P", 0, 0, true}, ProviderTally{1, 1, 0, true}, "skipped",
       "当前系统没有加载到这个监控源。"},
      {"no reading at all", {"p", "P", 2, 1, false}, std::nullopt, "unavailable",
       "这个监控源本轮主信号和 fallback 都没有返回结果。"},
      {"only the fallback answers", {"p", "P", 2, 1, false}, ProviderTally{1, 0, 1, true}, "degraded",
       "这个监控源本轮主信号没返回，只剩 process fallback 在兜底。"},
      {"fallback-only provider answering", {"p", "P", 1, 0, false}, ProviderTally{1, 0, 1, false}, "idle",
       "这个监控源健康，但当前没有活跃信号。"},
      {"main short", {"p", "P", 3, 2, false}, ProviderTally{2, 1, 1, false}, "degraded",
       "这个监控源主适配器只返回了 1/2 个结果。"},
      {"fallback missing while main answers", {"p", "P", 2, 1, false}, ProviderTally{1, 1, 0, true}, "degraded",
       "这个监控源只返回了 1/2 个适配器结果。"},
      {"healthy and active at low", {"p", "P", 1, 1, false}, ProviderTally{1, 1, 0, true}, "active",
       "这个监控源健康，且当前有活跃信号。"},
      {"healthy but inactive", {"p", "P", 1, 1, false}, ProviderTally{1, 1, 0, false}, "idle",
       "这个监控源健康，但当前没有活跃信号。"},
  };
  for (const auto& c : cases) {
    ProviderTallies tallies;
    // A busy neighbour under another id: if its tally leaked into the result, the rows without a
    // tally would stop reading as unavailable or skipped.
    tallies["other"] = ProviderTally{5, 5, 0, true};
    if (c.tally) tallies[c.summary.id] = *c.tally;
    const SourceState s = source_state_for(c.summary, tallies);
    EXPECT_EQ(s.state, c.state) << c.what;
    EXPECT_EQ(s.message, c.message) << c.what;
    EXPECT_EQ(s.source_id, "p");
    EXPECT_EQ(s.source_name, "P");
    EXPECT_EQ(s.expected_adapters, c.summary.adapter_count);
    // The count is copied from the tally whatever the state, so the stray-tally row expects 0
    // adapters and still reports 1 responding.
    EXPECT_EQ(s.responding_adapters, c.tally ? c.tally->responding : 0u) << c.what;
  }
}

SourceState state(const char* word, std::uint64_t expected, std::uint64_t responding) {
  return SourceState{"id", "name", word, expected, responding, ""};
}

TEST(MonitorHealth, LevelAndMessageTable) {
  struct Case {
    const char* what;
    std::vector<SourceState> states;
    std::uint64_t adapters;
    std::uint64_t filled;
    const char* level;
    const char* message;
  };
  // One skipped source is enough for "warn", even when the single loaded adapter answered, 1 of 1.
  const Case cases[] = {
      {"nothing configured", {}, 0, 0, "error", "当前没有配置任何监控源。"},
      {"all skipped", {state("skipped", 0, 0), state("skipped", 0, 0)}, 0, 0, "error",
       "当前配置了 2 个监控源，但这个系统一个都没成功加载。"},
      {"loaded but silent", {state("unavailable", 2, 0), state("unavailable", 1, 0)}, 3, 0, "error",
       "已加载 2 个监控源，但这一轮没有任何监控结果返回。"},
      {"one active, one skipped", {state("active", 1, 1), state("skipped", 0, 0)}, 1, 1, "warn",
       "监控源状态：活跃 1，空闲 0，降级 0，失联 0，跳过 1。"},
      {"mixed", {state("active", 1, 1), state("idle", 1, 1), state("degraded", 2, 1), state("unavailable", 1, 0)}, 5, 3,
       "warn", "监控源状态：活跃 1，空闲 1，降级 1，失联 1，跳过 0。"},
      {"healthy and idle", {state("idle", 1, 1), state("idle", 2, 2)}, 3, 3, "ok", "2 个监控源健康，但当前都处于空闲状态。"},
      {"three healthy, two active", {state("active", 1, 1), state("idle", 1, 1), state("active", 2, 2)}, 4, 4, "ok",
       "3 个监控源健康，其中 2 个当前有活跃信号。"},
  };
  for (const auto& c : cases) {
    const MonitorHealth h = compute_health(c.states, c.states.size(), c.adapters, c.filled);
    EXPECT_EQ(h.level, c.level) << c.what;
    EXPECT_EQ(h.message, c.message) << c.what;
    EXPECT_EQ(h.expected_sources, c.states.size());
    EXPECT_EQ(h.expected_adapters, c.adapters);
    EXPECT_EQ(h.responding_adapters, c.filled);
    EXPECT_EQ(h.successful_adapters, c.filled);
    EXPECT_EQ(h.source_states, c.states) << c.what;
  }
}

TEST(MonitorHealth, Counts) {
  // Of five sources one is skipped, leaving 4 loaded. Both degraded ones count as degraded, but
  // only the one with 1 of 2 answers also counts as responding, which with the active source makes
  // 2. The totals are the sums: 2+0+2+1+3 = 8 expected, 2+1 = 3 answered.
  const MonitorHealth h = compute_health({state("active", 2, 2), state("skipped", 0, 0), state("degraded", 2, 1),
                                          state("unavailable", 1, 0), state("degraded", 3, 0)},
                                         5, 8, 3);
  EXPECT_EQ(h.loaded_sources, 4u);
  EXPECT_EQ(h.skipped_sources, 1u);
  EXPECT_EQ(h.responding_sources, 2u);
  EXPECT_EQ(h.degraded_sources, 2u);
  EXPECT_EQ(h.unavailable_sources, 1u);
}

}  // namespace
