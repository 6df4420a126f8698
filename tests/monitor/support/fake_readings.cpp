#include "support/fake_readings.h"

namespace engine_fakes {

ProviderSnapshot reading(std::string id, std::string name, ActivityLevel level, bool fallback) {
  ProviderSnapshot s;
  s.provider_id = std::move(id);
  s.provider_name = std::move(name);
  s.activity = level;
  s.is_fallback = fallback;
  return s;
}

ProviderSnapshot git_reading(std::string id, std::string name, ActivityLevel level) {
  ProviderSnapshot s = reading(std::move(id), std::move(name), level);
  s.task_kind = std::string(monitor::kGitStatusKind);
  return s;
}

}  // namespace engine_fakes
