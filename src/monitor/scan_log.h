#pragma once
// The one line each scan prints: the busy tools, the movement and the score.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "monitor/clock.h"
#include "monitor/score.h"

namespace monitor {

struct ProviderSnapshot;

// Without its trailing newline.
std::string scan_log_line(const std::vector<ProviderSnapshot>& providers, const ActivityScore& score);

// Scans come every few seconds and mostly say the same; an installed program's session log
// would fill with copies. A line is let through when its text differs from the last one let
// through, and a repeat once a minute, so the log still shows the monitor is alive.
class ScanLogGate {
 public:
  static constexpr std::chrono::seconds kRepeatEvery{60};
  bool admit(const std::string& line, MonotonicTime now);

 private:
  std::string last_;
  std::optional<MonotonicTime> last_at_;
};

}  // namespace monitor
