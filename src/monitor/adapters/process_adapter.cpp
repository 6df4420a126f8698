/*
 * Judges a tool's activity by the summed CPU load of its running processes. The create functions
 * turn a provider description into settings, either as the main source or as a fallback under an
 * id of its own. Each poll matches the process table against the names, leaves out children of
 * excluded parents, and compares the sum with a threshold. The time of the last busy poll and the
 * last match count survive between polls, so that a tool which has just gone quiet reads as
 * completed for a while.
 */
#include "monitor/adapters/process_adapter.h"

#include <unordered_map>

#include "monitor/snapshot.h"
#include "monitor/text.h"
#include "monitor/fill.h"

namespace monitor {
namespace {

// Three minutes, counted from the last poll that found the tool busy; exactly 180,000 ms still
// counts.
constexpr std::uint64_t kJustFinishedMs = 180'000;

std::vector<std::string> lowered(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(text::to_lower(s));
  return out;
}

// The list comes from the fallback section even for an adapter built from the process activity
// section, so both kinds leave out the same children.
std::vector<std::string> exclusions_of(const ProviderConfig& config) {
  if (config.process_fallback && config.process_fallback->parent_exclude)
    return lowered(*config.process_fallback->parent_exclude);
  return {};
}

// Expects a lower-cased process name, as the entries were lowered by the constructor. In the wider
// mode the entry "cursor" also takes "cursor helper"; otherwise only the equal name counts.
bool name_matches(const std::string& process_name, const ProcessAdapter::Settings& s) {
  for (const auto& entry : s.names) {
    if (process_name == entry) return true;
    if (s.match_mode == ProcessMatchMode::exact_or_contains && text::contains(process_name, entry)) return true;
  }
  return false;
}

}  // namespace

ProcessAdapter::ProcessAdapter(Settings settings, std::shared_ptr<ProcessTable> table, AdapterClock clock)
    : settings_(std::move(settings)), table_(std::move(table)), clock_(std::move(clock)) {
  // Both sides of the comparison are lower-cased: an entry written "Cursor" still matches.
  settings_.names = lowered(settings_.names);
  settings_.parent_exclude = lowered(settings_.parent_exclude);
  // Only these processes' CPU counters need reading at each refresh.
  if (table_) table_->watch_cpu_of(settings_.names, settings_.match_mode == ProcessMatchMode::exact_or_contains);
}

std::unique_ptr<Adapter> ProcessAdapter::create(const ProviderConfig& config, std::shared_ptr<ProcessTable> table) {
  return create(config, std::move(table), AdapterClock{});
}

std::unique_ptr<ProcessAdapter> ProcessAdapter::create(const ProviderConfig& config, std::shared_ptr<ProcessTable> table,
                                                       AdapterClock clock) {
  Settings s;
  // The process activity section wins when both are present; with neither there is nothing to look
  // for and no adapter.
  if (const auto& p = config.activity.process) {
    s.names = p->names;
    s.cpu_active_threshold = p->cpu_active_threshold.value_or(5.0f);
    s.match_mode = p->match_mode;
  } else if (const auto& f = config.process_fallback) {
    s.names = f->names;  // the fallback's threshold and mode are its own
  } else {
    return nullptr;
  }
  s.id = config.meta.id;
  s.name = config.meta.name;
  s.parent_exclude = exclusions_of(config);
  return std::make_unique<ProcessAdapter>(std::move(s), std::move(table), std::move(clock));
}

std::unique_ptr<Adapter> ProcessAdapter::create_fallback(const ProviderConfig& config,
                                                         std::shared_ptr<ProcessTable> table) {
  return create_fallback(config, std::move(table), AdapterClock{});
}

std::unique_ptr<ProcessAdapter> ProcessAdapter::create_fallback(const ProviderConfig& config,
                                                                std::shared_ptr<ProcessTable> table, AdapterClock clock) {
  const auto& f = config.process_fallback;
  if (!f || !f->enabled) return nullptr;
  Settings s;
  // The suffix keeps the fallback's id apart from that of the provider's main source.
  s.id = config.meta.id + "-process";
  s.name = config.meta.name + " (process)";
  s.names = f->names;
  s.parent_exclude = exclusions_of(config);
  s.cpu_active_threshold = f->cpu_active_threshold.value_or(20.0f);
  s.match_mode = f->match_mode;
  s.fallback = true;
  return std::make_unique<ProcessAdapter>(std::move(s), std::move(table), std::move(clock));
}

std::optional<ProviderSnapshot> ProcessAdapter::poll() {
  if (!table_) return std::nullopt;
  float sum = 0.0f;
  std::uint32_t count = 0;
  const bool walked = table_->with_processes([&](std::span<const ProcessEntry> list) {
    if (settings_.names.empty()) return;
    std::unordered_map<std::uint32_t, const ProcessEntry*> by_pid;
    if (!settings_.parent_exclude.empty()) {
      by_pid.reserve(list.size());
      // The pointers refer to entries of the list handed to this callback, so the map must not
      // outlive it.
      for (const auto& p : list) by_pid.emplace(p.pid, &p);
    }
    for (const auto& p : list) {
      const std::string name = text::to_lower(p.name);
      if (!name_matches(name, settings_)) continue;
      // Only the direct parent is checked, by substring in either match mode. A process without a
      // parent id, or whose parent is not in the list, is kept.
      if (!settings_.parent_exclude.empty() && p.ppid) {
        if (auto it = by_pid.find(*p.ppid); it != by_pid.end()) {
          const std::string parent = text::to_lower(it->second->name);
          bool excluded = false;
          for (const auto& word : settings_.parent_exclude) excluded = excluded || text::contains(parent, word);
          if (excluded) continue;
        }
      }
      sum += p.cpu_percent;
      ++count;
    }
  });
  // Leaving here keeps the remembered time and count, so a tool that vanishes for one poll can
  // still read as just finished when it returns quiet.
  if (!walked || count == 0) return std::nullopt;

  const std::uint64_t now = clock_.now_ms();
  const float t = settings_.cpu_active_threshold;
  ProviderSnapshot snap;
  snap.provider_id = settings_.id;
  snap.provider_name = settings_.name;
  snap.task_kind = "process_activity";
  snap.is_fallback = settings_.fallback;

  const std::string lower_name = text::to_lower(settings_.name);
  const bool terminal = text::contains(lower_name, "terminal") || text::contains(lower_name, "shell") ||
                        text::contains(lower_name, "cli");
  const std::string label = terminal ? "终端" : "进程";
  // With a threshold of 5, a sum of 12 is medium, 7 is low and exactly 5 is not active. Three
  // processes at 2% each reach 6 and count as low, though none passes alone.
  if (sum > 2.0f * t || sum > t) {
    snap.activity = sum > 2.0f * t ? ActivityLevel::ActiveMedium : ActivityLevel::ActiveLow;
    last_activity_ms_ = now;
    snap.last_active_ts = now;
    snap.task_description = fill("{}活动：{} 个匹配进程，CPU {}%", {label, std::to_string(count),
                                                              fixed_decimals(static_cast<double>(sum), 1)});
  } else if (last_activity_ms_ && (now > *last_activity_ms_ ? now - *last_activity_ms_ : 0) <= kJustFinishedMs &&
             last_matched_count_ != 0) {
    // The age test treats a clock that stepped back as no time passed; a plain unsigned
    // subtraction would wrap to a huge age and end this state early.
    snap.activity = ActivityLevel::Inactive;
    snap.task_status = TaskStatus::Completed;
    // The busy time stays as it was, so quiet polls do not extend the three minutes.
    snap.last_active_ts = *last_activity_ms_;
    snap.task_description = fill("{}刚收尾：{} 个进程刚安静下来", {label, std::to_string(last_matched_count_)});
  } else {
    snap.activity = ActivityLevel::Inactive;
  }
  // Updated last, because the text above reports the previous poll's count: after 3 matches and
  // now 1, it says 3.
  last_matched_count_ = count;
  return snap;
}

}  // namespace monitor
