#pragma once
// The newest modification time among the matches of a glob pattern, shared by the adapters that
// judge activity by how recently files changed.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/adapters/clock.h"
#include "monitor/types.h"

namespace monitor {

struct NewestFile {
  std::filesystem::path path;
  std::chrono::system_clock::time_point modified;
};

struct NewestFileWalk {
  std::filesystem::path folder;  // must exist, else there is no result
  std::string pattern;           // the whole glob, the folder part escaped
  // Of two equal times the later match wins (else the earlier one stays).
  bool later_wins_ties = false;
  // Stop (with the line below) once more than this many whole seconds have passed.
  std::optional<std::uint64_t> limit_seconds;
  std::string timeout_line;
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
