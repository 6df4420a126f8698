/*
 * Ranks the matches of a glob pattern by modification time within a limit of time and folder
 * entries, and turns such a time into an activity snapshot. Each match of the walk passes through
 * one step that keeps a short list sorted newest first. When the budget runs out, the caller's
 * WalkNotices adds the files kept from earlier walks, stores the merged list and decides whether a
 * line is logged. Nothing else carries over between calls.
 */
#include "monitor/adapters/newest_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "monitor/clock.h"
#include "monitor/diag.h"
#include "monitor/glob.h"
#include "monitor/snapshot.h"

namespace monitor {

namespace {

// Whether a comes before b in a walk that takes each folder's own matches before its subfolders,
// both in byte order. The walk itself goes to the newest folders first; ties are still broken in
// this order, so they do not depend on when a folder last changed.
bool walks_before(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    const bool a_last = std::next(ia) == a.end(), b_last = std::next(ib) == b.end();
    // The path that ends here is an entry of the folder both share, so a/z.log comes before
    // a/b/c.log although b sorts before z.
    if (a_last != b_last) return a_last;
    if (ia->native() != ib->native()) return ia->native() < ib->native();
  }
  return false;
}

}  // namespace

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
  auto out_of_time = [&] {
    // Rounded down to whole seconds: with a limit of 3 the walk goes on at 3.9 s and stops from 4
    // s.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - started).count();
    return elapsed > 0 && static_cast<std::uint64_t>(elapsed) > walk.limit_seconds;
  };
  bool late = false;
  // A file that counts takes its place among the newest.
  auto consider = [&](const std::filesystem::path& path) {
    struct stat fst{};
    if (count == 0 || ::stat(path.c_str(), &fst) != 0 || (walk.regular_files_only && !S_ISREG(fst.st_mode))) return;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(fst.st_mtim.tv_sec) + std::chrono::nanoseconds(fst.st_mtim.tv_nsec)));
    // Remembered files come through here after the walk, which may have met them already; a second
    // entry for one path would push another file off the list.
    if (std::any_of(newest.begin(), newest.end(), [&](const NewestFile& f) { return f.path == path; })) return;
    auto at = std::find_if(newest.begin(), newest.end(), [&](const NewestFile& f) {
      if (modified != f.modified) return modified > f.modified;
      return walk.later_wins_ties ? walks_before(f.path, path) : walks_before(path, f.path);
    });
    // With count 2 and times 9 and 5, a 7 leaves 9 and 7, while a 4 beats no entry and is dropped.
    if (at != newest.end() || newest.size() < count) {
      newest.insert(at, NewestFile{path, modified});
      if (newest.size() > count) newest.pop_back();
    }
  };
  glob::Budget budget{walk.max_entries, out_of_time, true};
  if (walk.notices) budget.resume = &walk.notices->resume(walk.pattern);
  auto walked = glob::walk(
      walk.pattern,
      [&](const glob::Item& item) {
        if (item.ok()) consider(item.path);
        // Kept outside the callback, so that a stop asked for here counts as over time whatever
        // end the walk reports.
        late = out_of_time();
        return !late;
      },
      budget);
  if (!walked) return std::nullopt;
  const bool over_time = late || *walked == glob::WalkEnd::kOverTime;
  if (over_time || *walked == glob::WalkEnd::kOverEntries) {
    // What the last walk over budget found may lie beyond this one's: looked at again.
    if (walk.notices) {
      // Each file's time is read afresh, so a deleted one drops out. This runs before the list is
      // stored, so the next walk gets the merged result.
      for (const auto& path : walk.notices->remembered(walk.pattern)) consider(path);
      std::vector<std::filesystem::path> found;
      for (const auto& f : newest) found.push_back(f.path);
      walk.notices->remember(walk.pattern, std::move(found));
    }
    if (!walk.notices || walk.notices->over(walk.pattern)) {
      if (over_time)
        diag(walk.timeout_line.empty()
                 ? "monitor: " + walk.source + " walk timed out after " + std::to_string(walk.limit_seconds) + "s"
                 : walk.timeout_line);
      else
        diag("monitor: " + walk.source + " walk gave up after " + std::to_string(walk.max_entries) + " entries");
    }
  } else if (walk.notices) {
    walk.notices->within(walk.pattern);
  }
  return newest;
}

std::optional<ProviderSnapshot> snapshot_from_file_time(std::chrono::system_clock::time_point modified,
                                                        std::string provider_id, std::string provider_name,
                                                        const AdapterClock& clock) {
  const auto now = clock.wall_now();
  // Past this check the age cannot be negative, which the unsigned cast below relies on.
  if (modified > now) return std::nullopt;
  const auto s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - modified).count());
  ProviderSnapshot snap;
  snap.provider_id = std::move(provider_id);
  snap.provider_name = std::move(provider_name);
  snap.activity = level_for_age_seconds(s);
  const std::uint64_t now_ms = epoch_ms(now);
  // An age of 90.7 s counts as 90, so the result can lie up to a second after the real change; an
  // age beyond the epoch gives 0.
  snap.last_active_ts = now_ms > s * 1000 ? now_ms - s * 1000 : 0;
  return snap;
}

}  // namespace monitor
