#include "monitor/adapters/newest_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "monitor/diag.h"
#include "monitor/glob.h"
#include "monitor/mod.h"

namespace monitor {

std::optional<NewestFile> find_newest_file(const NewestFileWalk& walk, const AdapterClock& clock) {
  auto newest = find_newest_files(walk, 1, clock);
  if (!newest) return std::nullopt;
  if (newest->empty()) return std::optional<NewestFile>{};
  return newest->front();
}

std::optional<std::vector<NewestFile>> find_newest_files(const NewestFileWalk& walk, std::size_t count,
                                                         const AdapterClock& clock) {
  struct stat st{};
  if (::stat(walk.folder.c_str(), &st) != 0) return std::nullopt;
  std::vector<NewestFile> newest;  // newest first, at most `count`
  const auto started = clock.monotonic_now();
  auto walked = glob::walk(walk.pattern, [&](const glob::Item& item) {
    if (item.ok()) {
      struct stat fst{};
      if (::stat(item.path.c_str(), &fst) == 0 && count > 0) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(fst.st_mtim.tv_sec) + std::chrono::nanoseconds(fst.st_mtim.tv_nsec)));
        auto at = std::find_if(newest.begin(), newest.end(), [&](const NewestFile& f) {
          return modified > f.modified || (walk.later_wins_ties && modified == f.modified);
        });
        if (at != newest.end() || newest.size() < count) {
          newest.insert(at, NewestFile{item.path, modified});
          if (newest.size() > count) newest.pop_back();
        }
      }
    }
    if (walk.limit_seconds) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - started).count();
      if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > *walk.limit_seconds) {
        diag(walk.timeout_line);
        return false;
      }
    }
    return true;
  });
  if (!walked) return std::nullopt;
  return newest;
}

std::optional<ProviderSnapshot> snapshot_from_file_time(std::chrono::system_clock::time_point modified,
                                                        std::string provider_id, std::string provider_name,
                                                        const AdapterClock& clock) {
  const auto now = clock.wall_now();
  if (modified > now) return std::nullopt;
  const auto s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - modified).count());
  ProviderSnapshot snap;
  snap.provider_id = std::move(provider_id);
  snap.provider_name = std::move(provider_name);
  snap.activity = level_for_age_seconds(s);
  const std::uint64_t now_ms = epoch_ms(now);
  snap.last_active_ts = now_ms > s * 1000 ? now_ms - s * 1000 : 0;
  return snap;
}

}  // namespace monitor
