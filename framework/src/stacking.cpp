/*
 * Finds the first viewable, ordinary window stacked above ours; reaching ours first, or finding
 * none, gives no target.
 */
#include "framework/stacking.h"

namespace framework {

std::optional<std::uint32_t> stack_target(const std::vector<StackedWindow>& top_down) {
  for (const auto& w : top_down) {
    if (w.ours) return std::nullopt;
    if (w.viewable && !w.override_redirect) return w.id;
  }
  return std::nullopt;
}

}  // namespace framework
