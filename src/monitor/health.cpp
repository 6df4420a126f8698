/*
 * Turns the counts of one polling pass into a state for each source, then sums those states into
 * one report with a level and a message. source_state_for judges one source by comparing what it
 * should have with what answered, and compute_health tallies the results by comparing their state
 * strings. The state words written by the first must therefore match those tested by the second.
 * Neither keeps anything between calls.
 */
#include "monitor/health.h"

#include "monitor/fill.h"

namespace monitor {

namespace {

std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

SourceState source_state_for(const ProviderSummary& summary, const ProviderTallies& tallies) {
  ProviderTally tally;
  // A source with no entry in tallies keeps the zero tally, so it comes out as unavailable unless
  // the skipped test catches it first.
  if (auto it = tallies.find(summary.id); it != tallies.end()) tally = it->second;

  SourceState state;
  state.source_id = summary.id;
  state.source_name = summary.name;
  state.expected_adapters = summary.adapter_count;
  state.responding_adapters = tally.responding;

  // Must come first: a source without adapters also has zero answers and would otherwise be called
  // unavailable.
  if (summary.skipped || summary.adapter_count == 0) {
    state.state = "skipped";
    state.message = "当前系统没有加载到这个监控源。";
  } else if (tally.main == 0 && tally.fallback == 0) {
    state.state = "unavailable";
    state.message = "这个监控源本轮主信号和 fallback 都没有返回结果。";
  } else if (tally.fallback > 0 && tally.main == 0 && summary.main_adapter_count > 0) {
    // The test on main_adapter_count lets a source that has only a fallback adapter pass on and
    // count as active or idle.
    state.state = "degraded";
    state.message = "这个监控源本轮主信号没返回，只剩 process fallback 在兜底。";
  } else if (tally.main < summary.main_adapter_count) {
    // With 3 main adapters of which 2 answered, this gives degraded and "2/3", even if the
    // fallback answered too.
    state.state = "degraded";
    state.message = fill("这个监控源主适配器只返回了 {}/{} 个结果。", {num(tally.main), num(summary.main_adapter_count)});
  } else if (tally.responding < summary.adapter_count) {
    // The main adapters are all in by now, so what is missing is a fallback: 3 adapters with 2
    // main and no fallback answer gives "2/3".
    state.state = "degraded";
    state.message = fill("这个监控源只返回了 {}/{} 个适配器结果。", {num(tally.responding), num(summary.adapter_count)});
  } else if (tally.active) {
    state.state = "active";
    state.message = "这个监控源健康，且当前有活跃信号。";
  } else {
    state.state = "idle";
    state.message = "这个监控源健康，但当前没有活跃信号。";
  }
  return state;
}

MonitorHealth compute_health(std::vector<SourceState> source_states, std::uint64_t summary_count,
                             std::uint64_t adapter_count, std::uint64_t responding_adapters) {
  MonitorHealth h;
  h.expected_sources = summary_count;
  std::uint64_t active = 0;
  std::uint64_t idle = 0;
  for (const auto& s : source_states) {
    if (s.expected_adapters > 0) ++h.loaded_sources;
    if (s.responding_adapters > 0) ++h.responding_sources;
    if (s.state == "skipped") ++h.skipped_sources;
    if (s.state == "degraded") ++h.degraded_sources;
    if (s.state == "unavailable") ++h.unavailable_sources;
    if (s.state == "active") ++active;
    if (s.state == "idle") ++idle;
  }
  h.expected_adapters = adapter_count;
  h.responding_adapters = responding_adapters;
  h.successful_adapters = responding_adapters;

  // Error wins over warn: one skipped and two idle sources give warn, but if none responded the
  // level is error whatever the other counts say.
  if (h.responding_sources == 0 || h.expected_sources == 0 || h.loaded_sources == 0)
    h.level = "error";
  else if (h.skipped_sources == 0 && h.degraded_sources == 0 && h.unavailable_sources == 0)
    h.level = "ok";
  else
    h.level = "warn";

  // Goes from the widest failure to the narrowest, so the last two messages can call all loaded
  // sources healthy.
  if (h.expected_sources == 0)
    h.message = "当前没有配置任何监控源。";
  else if (h.loaded_sources == 0)
    h.message = fill("当前配置了 {} 个监控源，但这个系统一个都没成功加载。", {num(h.expected_sources)});
  else if (h.responding_sources == 0)
    h.message = fill("已加载 {} 个监控源，但这一轮没有任何监控结果返回。", {num(h.loaded_sources)});
  else if (h.degraded_sources > 0 || h.unavailable_sources > 0 || h.skipped_sources > 0)
    h.message = fill("监控源状态：活跃 {}，空闲 {}，降级 {}，失联 {}，跳过 {}。",
                     {num(active), num(idle), num(h.degraded_sources), num(h.unavailable_sources), num(h.skipped_sources)});
  else if (active == 0)
    h.message = fill("{} 个监控源健康，但当前都处于空闲状态。", {num(h.loaded_sources)});
  else
    h.message = fill("{} 个监控源健康，其中 {} 个当前有活跃信号。", {num(h.loaded_sources), num(active)});

  // Moved only now, because the loop above still reads the states.
  h.source_states = std::move(source_states);
  return h;
}

}  // namespace monitor
