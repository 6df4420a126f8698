/*
 * Derives a provider's activity from the modification time of the newest file matching a glob
 * pattern. Both adapters fill in a NewestFileWalk, let find_newest_file run it, and turn the time
 * found into a snapshot. The file-time adapter makes one walk per poll; the extension adapter
 * makes one per variant, with a second in the sibling editor's folder if the first finds nothing,
 * and keeps the busiest reading.
 */
#include "monitor/adapters/file_time_adapters.h"

#include "monitor/adapters/newest_file.h"
#include "monitor/glob.h"
#include "monitor/platform_path.h"
#include "monitor/snapshot.h"

namespace monitor {
namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

std::unique_ptr<Adapter> FileMtimeAdapter::create(const ProviderConfig& config, std::string platform_path) {
  return create(config, std::move(platform_path), AdapterClock{});
}

// Gives nullptr when the description has no file_mtime section, since there would be no pattern to
// watch. The settings are copied, so the adapter does not depend on the config afterwards.
std::unique_ptr<FileMtimeAdapter> FileMtimeAdapter::create(const ProviderConfig& config, std::string platform_path,
                                                           AdapterClock clock) {
  if (!config.activity.file_mtime) return nullptr;
  std::unique_ptr<FileMtimeAdapter> a(new FileMtimeAdapter());
  a->provider_id_ = config.meta.id;
  a->provider_name_ = config.meta.name;
  a->watch_dir_ = std::move(platform_path);
  a->watch_pattern_ = config.activity.file_mtime->watch_pattern;
  a->clock_ = std::move(clock);
  return a;
}

std::optional<ProviderSnapshot> FileMtimeAdapter::poll() {
  NewestFileWalk walk;
  walk.folder = watch_dir_;
  // The folder is literal text: its brackets or stars must not act as wildcards.
  walk.pattern = glob::escape(watch_dir_) + "/" + watch_pattern_;
  walk.source = "file_mtime adapter '" + provider_id_ + "'";
  walk.timeout_line = "monitor: " + walk.source + " glob timed out after " + std::to_string(kWalkLimitSeconds) + "s";
  walk.notices = &walk_notices_;
  auto newest = find_newest_file(walk, clock_);
  if (!newest) return std::nullopt;
  return snapshot_from_file_time(newest->modified, provider_id_, provider_name_, clock_);
}

std::optional<ProviderSnapshot> scan_vscode_variant(const std::string& base_dir, const VariantConfig& variant,
                                                    const AdapterClock& clock, WalkNotices* notices) {
  NewestFileWalk walk;
  walk.folder = std::filesystem::path(base_dir) / variant.extension_id;
  // The double star reaches JSON files at any depth; only the folder part is escaped, so these
  // wildcards keep their meaning.
  walk.pattern = glob::escape(walk.folder.string()) + "/**/*.json";
  walk.source = "vscode_ext variant '" + variant.id + "'";
  walk.timeout_line = "monitor: " + walk.source + " glob timed out after " + std::to_string(kWalkLimitSeconds) + "s";
  walk.notices = notices;
  auto newest = find_newest_file(walk, clock);
  if (!newest) return std::nullopt;
  return snapshot_from_file_time(newest->modified, variant.id, variant.name, clock);
}

// The first marker found decides, and its every occurrence is replaced:
// "/home/u/.config/Code/User" becomes "/home/u/.config/Cursor/User". Separators are needed on both
// sides, so a path that ends in "/Code" does not match.
std::optional<std::string> swapped_editor_folder(const std::string& base_dir) {
  static constexpr std::pair<std::string_view, std::string_view> kSwaps[] = {
      {"\\Cursor\\", "\\Code\\"}, {"/Cursor/", "/Code/"}, {"\\Code\\", "\\Cursor\\"}, {"/Code/", "/Cursor/"}};
  for (const auto& [marker, replacement] : kSwaps)
    if (base_dir.find(marker) != std::string::npos) return replace_all(base_dir, marker, replacement);
  return std::nullopt;
}

std::unique_ptr<Adapter> VscodeExtAdapter::create(const ProviderConfig& config) { return create(config, AdapterClock{}); }

// The path is resolved once, here; later polls reuse the stored folder.
std::unique_ptr<VscodeExtAdapter> VscodeExtAdapter::create(const ProviderConfig& config, AdapterClock clock) {
  auto path = resolve_platform_path(config.detect);
  if (!path || !config.variants) return nullptr;
  std::unique_ptr<VscodeExtAdapter> a(new VscodeExtAdapter());
  a->base_dir_ = std::move(*path);
  a->variants_ = *config.variants;
  a->clock_ = std::move(clock);
  return a;
}

std::optional<ProviderSnapshot> VscodeExtAdapter::poll() {
  std::optional<ProviderSnapshot> held;
  for (const auto& variant : variants_) {
    auto r = scan_vscode_variant(base_dir_, variant, clock_, &walk_notices_);
    if (!r) {
      // The sibling editor is tried only when the first folder gives no reading. An old file there
      // still counts as a reading, even an inactive one, and stops the search.
      if (auto swapped = swapped_editor_folder(base_dir_))
        r = scan_vscode_variant(*swapped, variant, clock_, &walk_notices_);
    }
    // A variant installed in neither editor is passed over; it does not blank the others.
    if (!r) continue;
    // The strict comparison keeps the earlier variant on a tie: for low, high, high the second one
    // is returned.
    if (!held || r->activity > held->activity) held = std::move(r);
  }
  return held;
}

}  // namespace monitor
