#pragma once
// The one line each scan prints: the busy tools, the movement and the score.
#include <string>
#include <vector>

#include "monitor/score.h"
#include "monitor/snapshot.h"

namespace monitor {

// Without its trailing newline.
std::string scan_log_line(const std::vector<ProviderSnapshot>& providers, const ActivityScore& score);

}  // namespace monitor
