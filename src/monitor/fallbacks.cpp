/*
 * Two passes, so a main reading drops its description's fallback wherever either stands in the
 * list.
 */
#include "monitor/fallbacks.h"

#include <set>
#include <string_view>

namespace monitor {

std::vector<ProviderSnapshot> drop_superseded_fallbacks(std::vector<FiledReading> readings) {
  // These views point into the readings' own ids; they stay valid because the second pass moves
  // out only `reading`.
  std::set<std::string_view> superseded;
  for (const auto& r : readings)
    if (!r.reading.is_fallback && (r.reading.activity >= ActivityLevel::ActiveMedium || r.reading.at_rest))
      superseded.insert(r.description_id);
  std::vector<ProviderSnapshot> kept;
  kept.reserve(readings.size());
  for (auto& r : readings)
    if (!(r.reading.is_fallback && superseded.contains(r.description_id))) kept.push_back(std::move(r.reading));
  return kept;
}

}  // namespace monitor
