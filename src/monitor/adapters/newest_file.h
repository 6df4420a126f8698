#pragma once
// The newest modification time among the matches of a glob pattern, shared by the adapters that
// judge activity by how recently files changed.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/adapters/clock.h"
#include "monitor/glob.h"

namespace monitor {

struct ProviderSnapshot;

struct NewestFile {
  std::filesystem::path path;
  std::chrono::system_clock::time_point modified;
};

// What a source keeps of its walks between scans. A walk that keeps going over budget (a huge or
// hostile folder) says so once, not at every scan, and again only after it came back. The newest
// files a walk over budget found are looked at again by the next one, so a live log found once is
// followed while newer folders push its own beyond the budget; and a folder with more entries
// than the budget is listed on from where the last walk stopped, so each of its files is found
// within a few walks.
class WalkNotices {
 public:
  // True when the line is news for this walk (named by its pattern).
  bool over(const std::string& pattern) { return said_.insert(pattern).second; }
  void within(const std::string& pattern) {
    said_.erase(pattern);
    remembered_.erase(pattern);
  }
  const std::vector<std::filesystem::path>& remembered(const std::string& pattern) const {
    static const std::vector<std::filesystem::path> kNone;
    const auto it = remembered_.find(pattern);
    return it == remembered_.end() ? kNone : it->second;
  }
  void remember(const std::string& pattern, std::vector<std::filesystem::path> paths) {
    remembered_[pattern] = std::move(paths);
  }
  // Where the walk goes on in the folders it could list only in part.
  glob::ResumeMap& resume(const std::string& pattern) { return resume_[pattern]; }

 private:
  std::set<std::string> said_;
  std::map<std::string, std::vector<std::filesystem::path>> remembered_;
  std::map<std::string, glob::ResumeMap> resume_;
};

// Every walk has a budget: a few seconds and a number of folder entries, far above what a tool's
// own folders hold. It is spent on the newest folders first.
inline constexpr std::uint64_t kWalkLimitSeconds = 3;
inline constexpr std::size_t kWalkMaxEntries = 20'000;

struct NewestFileWalk {
  std::filesystem::path folder;  // must exist, else there is no result
  std::string pattern;           // the whole glob, the folder part escaped
  // Of two equal times the later match in byte order wins (else the earlier one stays); a folder's
  // own files come before its subfolders'.
  bool later_wins_ties = false;
  // Only regular files count (a log to be read), not folders, pipes or devices.
  bool regular_files_only = false;
  // Stop once more than this many whole seconds have passed, or the entries are spent; the
  // newest found so far counts.
  std::uint64_t limit_seconds = kWalkLimitSeconds;
  std::size_t max_entries = kWalkMaxEntries;
  std::string source;        // names the walk in its lines, e.g. "jsonl adapter 'codex'"
  std::string timeout_line;  // else "monitor: <source> walk timed out after <limit>s"
  WalkNotices* notices = nullptr;  // without, every walk over budget says so
};

std::optional<NewestFile> find_newest_file(const NewestFileWalk& walk, const AdapterClock& clock);
// The `count` newest matches, newest first (ties as find_newest_file breaks them); nothing when
// the folder is missing or the pattern invalid.
std::optional<std::vector<NewestFile>> find_newest_files(const NewestFileWalk& walk, std::size_t count,
                                                         const AdapterClock& clock);

// A reading from a file time alone: the age bands, and lastActiveTs the time to the second
// measured back from now. Nothing for a time in the future.
std::optional<ProviderSnapshot> snapshot_from_file_time(std::chrono::system_clock::time_point modified,
                                                        std::string provider_id, std::string provider_name,
                                                        const AdapterClock& clock);

}  // namespace monitor
