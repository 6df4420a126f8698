/*
 * Builds provider readings with just the fields a test varies, the git ones marked by their kind.
 */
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

void set_git_warning(ProviderSnapshot& git, std::optional<std::string> message) {
  const auto one_if = [&](const char* word) -> std::uint32_t {
    return message && message->find(word) != std::string::npos ? 1 : 0;
  };
  // The counts are taken before the message is moved away below. A text holding both 冲突 and 删除
  // gives 1, 1 and 0; no message resets all three to 0.
  git.git_conflicts = one_if("冲突");
  git.git_deletions = one_if("删除");
  git.git_config_changes = one_if("配置文件");
  git.error_message = std::move(message);
}

}  // namespace engine_fakes
