/*
 * Builds the text of a scan's log line and decides whether a line may be printed again. The gate
 * compares whole lines, so a change in the score or in the listed tools passes at once.
 */
#include "monitor/scan_log.h"

#include "monitor/fill.h"
#include "monitor/snapshot.h"

namespace monitor {

namespace {

std::string score_text(float score) { return fixed_decimals(static_cast<double>(score), 0); }

}  // namespace

std::string scan_log_line(const std::vector<ProviderSnapshot>& providers, const ActivityScore& score) {
  std::string items;
  for (const auto& p : providers) {
    if (p.activity == ActivityLevel::Inactive) continue;
    if (!items.empty()) items += ", ";
    items += p.provider_name;
    items += '(';
    items += display_name(p.activity);
    if (p.is_fallback) items += ",fb";
    items += ')';
  }
  const std::string movement(serialised_name(score.movement));
  if (items.empty()) return fill("monitor: scan — no active tools → {}  score={}", {movement, score_text(score.score)});
  return fill("monitor: scan — active=[{}] → {}{}  score={}  tools={}",
              {items, movement, score.cooldown ? " (cooldown)" : "", score_text(score.score),
               std::to_string(score.active_provider_count)});
}

bool ScanLogGate::admit(const std::string& line, MonotonicTime now) {
  // A refused repeat leaves last_at_ untouched, so the minute counts from the last admitted line:
  // after one at 0 s, a copy at 59 s is refused and one at 60 s passes.
  if (last_at_ && line == last_ && now - *last_at_ < kRepeatEvery) return false;
  last_ = line;
  last_at_ = now;
  return true;
}

}  // namespace monitor
