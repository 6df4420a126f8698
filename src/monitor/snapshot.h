#pragma once
// What every adapter's poll returns: one reading of one provider. Key order of its JSON object is
// the field order below; the pages read it by key, so names and order must not drift.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/activity_level.h"
#include "monitor/task_keys.h"
#include "monitor/task_status.h"

namespace monitor {

// The taskKind of every git status reading: risks, the workflow and the summary find git readings
// by it, whatever id the description gave them.
inline constexpr std::string_view kGitStatusKind = "git_status";

// One adapter's reading of one provider; its task keys (TaskKeys) follow isFallback in the JSON.
struct ProviderSnapshot : TaskKeys {
  std::string provider_id;
  std::string provider_name;
  ActivityLevel activity = ActivityLevel::Inactive;
  std::optional<std::uint64_t> last_active_ts;  // epoch ms
  std::optional<std::uint32_t> lines_added;
  std::optional<std::uint32_t> files_changed;
  std::optional<std::string> model_name;
  std::optional<TaskStatus> task_status;
  std::optional<std::string> task_description;
  std::optional<std::string> error_message;
  std::uint32_t active_session_count = 0;
  bool is_fallback = false;  // key omitted when false
  // The category of the description that made the reading ("ai_cli", "editor", ...), its
  // process fallback's included; the engine sets it.
  std::optional<std::string> category;
  // The tool's own files say that it rests at its prompt (its turns ended, or its sessions are
  // closed): its process fallback's CPU is no work then. Not part of the JSON object.
  bool at_rest = false;
  // A git reading's counts, omitted from other readings: files in conflict, deleted files and
  // changed configuration files. What its message warns of is read from these, never from its words.
  std::optional<std::uint32_t> git_conflicts;
  std::optional<std::uint32_t> git_deletions;
  std::optional<std::uint32_t> git_config_changes;

  bool operator==(const ProviderSnapshot&) const = default;
};

inline bool is_git_reading(const ProviderSnapshot& s) { return s.task_kind == kGitStatusKind; }

// What a git reading's message warns of: the first of conflicts, deletions and configuration
// changes it counts, else something else when it has a message at all.
enum class GitWarning : std::uint8_t { None, Conflict, Deletion, Config, Other };
inline GitWarning git_warning(const ProviderSnapshot& git) {
  if (!git.error_message) return GitWarning::None;
  if (git.git_conflicts.value_or(0) > 0) return GitWarning::Conflict;
  if (git.git_deletions.value_or(0) > 0) return GitWarning::Deletion;
  if (git.git_config_changes.value_or(0) > 0) return GitWarning::Config;
  return GitWarning::Other;
}

// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, const ProviderSnapshot& snapshot);
std::ostream& operator<<(std::ostream& os, GitWarning warning);

}  // namespace monitor
