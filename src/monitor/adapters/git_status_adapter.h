#pragma once
// Watches one git working tree: its uncommitted changes, sorted into staged, unstaged, deleted,
// configuration and conflict changes, give a risk level, a risk text and a summary.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/provider_config.h"

namespace monitor {

// The reading made from one status listing (NUL-separated "XY path" entries, as `-z` writes),
// under the description's id and name.
ProviderSnapshot git_status_snapshot(std::string_view porcelain_z, std::uint64_t now_ms, std::string id = "git-status",
                                     std::string name = "Git Status");

class GitStatusAdapter final : public Adapter {
 public:
  // A running git is killed after this long; the run then gives no reading.
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{4000};

  // The working tree is the nearest folder upwards from path (its folder, for a file) that holds
  // ".git"; nothing when there is none.
  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::string path);
  static std::unique_ptr<GitStatusAdapter> create(std::string_view path, AdapterClock clock = {},
                                                  std::chrono::milliseconds time_limit = kDefaultTimeLimit);

  GitStatusAdapter(std::filesystem::path repository, AdapterClock clock, std::chrono::milliseconds time_limit);

  // The readings' id and name; "git-status" and "Git Status" until set.
  void set_identity(std::string id, std::string name);

  std::optional<ProviderSnapshot> poll() override;
  // Kills a running git; later polls start none.
  void interrupt() override { stopping_.store(true); }

  const std::filesystem::path& repository() const { return repository_; }

 private:
  std::filesystem::path repository_;
  std::atomic<bool> stopping_{false};
  std::string id_ = "git-status";
  std::string name_ = "Git Status";
  AdapterClock clock_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace monitor
