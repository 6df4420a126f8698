/*
 * Runs git status in a repository and condenses the listing into one snapshot: counts, an activity
 * level, and a warning or a summary. Creation walks up from the given path to the folder holding
 * .git; each poll then runs git as a child process and hands its output to git_status_snapshot.
 * That function uses only its arguments, so it can be exercised with a literal listing. The stop
 * flag is checked before the child starts and watched while it runs.
 */
#include "monitor/adapters/git_status_adapter.h"

#include <sys/stat.h>

#include <vector>

#include "monitor/adapters/child_process.h"
#include "monitor/snapshot.h"
#include "monitor/text.h"
#include "monitor/fill.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// The first list must end the path, the second may occur anywhere in it, so "src/config/a.rs"
// counts because of its folder.
bool is_config_path(std::string_view path) {
  for (std::string_view end : {"package.json", "Cargo.toml", "tsconfig.json", "vite.config.ts", "pnpm-lock.yaml", "Cargo.lock"})
    if (path.ends_with(end)) return true;
  for (std::string_view part : {"tauri.conf", ".env", "config"})
    if (text::contains(path, part)) return true;
  return false;
}

// Matches by ending, without looking for a separator: "src/main.ts" counts, and so does
// "domain.ts".
bool is_key_file(std::string_view path) {
  for (std::string_view end : {"App.vue", "main.ts", "lib.rs", "mod.rs", "Cargo.toml", "package.json"})
    if (path.ends_with(end)) return true;
  return false;
}

// Reads three bytes unchecked, so callers must first make sure the entry is that long.
bool is_ascii_status(std::string_view entry) {
  for (std::size_t i = 0; i < 3; ++i)
    if (static_cast<unsigned char>(entry[i]) >= 0x80) return false;
  return true;
}

// Splits the -z listing into entries; a rename or copy carries its old path in the next field,
// joined here as "old -> new", the way the plain listing writes it.
std::vector<std::string> entries_of(std::string_view out) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\0', pos);
    // A last field without its closing NUL is still taken, up to the end of the text.
    if (end == std::string_view::npos) end = out.size();
    fields.emplace_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string entry = fields[i];
    if (text::trim(entry).empty()) continue;
    if (entry.size() >= 3 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C') &&
        i + 1 < fields.size()) {
      // With -z the new path comes first: the fields "R  new.txt" and "old.txt" become "R  old.txt
      // -> new.txt". The first three characters are the status and its space.
      entry = entry.substr(0, 3) + fields[i + 1] + " -> " + entry.substr(3);
      // Skips the old path just used, which would otherwise be read as an entry of its own.
      ++i;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

ProviderSnapshot git_status_snapshot(std::string_view porcelain_z, std::uint64_t now_ms, std::string id,
                                     std::string name) {
  // Paths are not quoted with -z; a name that is not UTF-8 is shown with replacement characters.
  const std::string listing = text::to_valid_utf8(porcelain_z);
  const auto entries = entries_of(listing);
  // Taken before the loop, so entries the loop passes over still count in the total and in
  // files_changed.
  const auto total = static_cast<std::uint32_t>(entries.size());
  std::uint32_t staged = 0, unstaged = 0, deleted = 0, config = 0, conflicts = 0;
  std::vector<std::string> key_files;
  for (const auto& e : entries) {
    // Git writes two ASCII status letters and a space; anything else is no status to sort by,
    // and cutting it at byte 3 could split a character of the path.
    if (e.size() < 4 || !is_ascii_status(e)) continue;
    const char x = e[0], y = e[1];
    const std::string path(text::trim(std::string_view(e).substr(3)));
    if (x != '?' && x != ' ') ++staged;
    if (y != ' ') ++unstaged;
    if (x == 'D' || y == 'D') ++deleted;
    // Unmerged entries are those with a U on either side, plus "AA" and "DD". A "DD" entry
    // therefore raises the deleted count as well.
    if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) ++conflicts;
    if (is_config_path(path)) ++config;
    if (is_key_file(path) && key_files.size() < 3) key_files.push_back(path);
  }

  ProviderSnapshot snap;
  // Two watched trees stay apart by their descriptions.
  snap.provider_id = std::move(id);
  snap.provider_name = std::move(name);
  snap.task_kind = std::string(kGitStatusKind);
  // Tested from strongest to weakest, so the first match wins. Eight changes, one deletion or one
  // conflict make it high; three unstaged source files make it medium; a single ordinary edit is
  // low.
  if (total == 0) snap.activity = ActivityLevel::Inactive;
  else if (total >= 8 || deleted > 0 || conflicts > 0) snap.activity = ActivityLevel::ActiveHigh;
  else if (staged >= 3 || unstaged >= 3 || config > 0) snap.activity = ActivityLevel::ActiveMedium;
  else snap.activity = ActivityLevel::ActiveLow;

  // Only one warning is kept, the most pressing: with a conflict and a deletion together, the
  // conflict text is shown. The counts of both still reach the snapshot below.
  if (conflicts > 0) snap.error_message = "检测到 Git 冲突风险，请优先处理冲突文件";
  else if (deleted > 0) snap.error_message = fill("检测到 {} 个删除改动，请确认影响范围", {std::to_string(deleted)});
  else if (config > 0) snap.error_message = fill("检测到 {} 个配置文件改动，提交前建议复查", {std::to_string(config)});
  else if (total >= 8) snap.error_message = fill("当前有 {} 个文件改动，建议先收束再继续", {std::to_string(total)});

  // Holds only for a fully staged tree without deletions, configuration changes or conflicts. One
  // staged "a.txt" qualifies; a staged "package.json" does not, because it counts as
  // configuration.
  const bool all_staged = staged > 0 && unstaged == 0 && deleted == 0 && config == 0 && conflicts == 0;
  std::optional<std::string> summary;
  if (total > 0 && all_staged) {
    summary = fill("有 {} 个暂存改动已收束，适合检查后提交", {std::to_string(staged)});
  } else if (total > 0) {
    std::string keys;
    // At most three names are listed, in the order git gave them.
    for (std::size_t i = 0; i < key_files.size(); ++i) keys += (i ? ", " : "") + key_files[i];
    const std::string config_part = config > 0 ? " / 配置 " + std::to_string(config) : "";
    const std::string key_part = keys.empty() ? "" : " / 关键文件 " + keys;
    summary = fill("工作区 {} 个改动：暂存 {} / 未暂存 {} / 删除 {}{}{}",
                   {std::to_string(total), std::to_string(staged), std::to_string(unstaged), std::to_string(deleted),
                    config_part, key_part});
  }
  snap.last_active_ts = now_ms;
  snap.files_changed = total;
  snap.git_conflicts = conflicts;
  snap.git_deletions = deleted;
  snap.git_config_changes = config;
  // A warning takes the place of the summary. A tree without changes has neither, so the
  // description stays empty.
  snap.task_description = snap.error_message ? snap.error_message : summary;
  if (all_staged) snap.task_status = TaskStatus::Completed;
  return snap;
}

// The search for the repository knows nothing of the provider, so the identity is added
// afterwards, and only if a repository was found.
std::unique_ptr<Adapter> GitStatusAdapter::create(const ProviderConfig& config, std::string path) {
  auto adapter = create(std::string_view(path));
  if (adapter) adapter->set_identity(config.meta.id, config.meta.name);
  return adapter;
}

void GitStatusAdapter::set_identity(std::string id, std::string name) {
  id_ = std::move(id);
  name_ = std::move(name);
}

// Accepts a file or a folder; for a file the search starts at its parent. Gives nullptr when no
// folder on the way up has a .git entry.
std::unique_ptr<GitStatusAdapter> GitStatusAdapter::create(std::string_view path, AdapterClock clock,
                                                           std::chrono::milliseconds time_limit) {
  fs::path dir(path);
  std::error_code ec;
  if (fs::is_regular_file(dir, ec)) {
    if (!dir.has_parent_path()) return nullptr;
    dir = dir.parent_path();
  }
  for (;;) {
    struct stat st{};
    // Any kind of entry will do, because .git is a plain file in linked worktrees and submodules.
    if (::stat((dir / ".git").c_str(), &st) == 0)
      return std::make_unique<GitStatusAdapter>(dir, std::move(clock), time_limit);
    // Ends the climb: the root is its own parent, and a relative path runs out of parents.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return nullptr;
    dir = dir.parent_path();
  }
}

GitStatusAdapter::GitStatusAdapter(fs::path repository, AdapterClock clock, std::chrono::milliseconds time_limit)
    : repository_(std::move(repository)), clock_(std::move(clock)), time_limit_(time_limit) {}

std::optional<ProviderSnapshot> GitStatusAdapter::poll() {
  // No optional locks: a status run must never take the user's index lock. -z: paths unquoted.
  if (stopping_.load()) return std::nullopt;
  // Passing the stop flag lets a running git be killed when the monitor stops, without waiting for
  // the time limit.
  auto run = run_child({"git", "--no-optional-locks", "-C", repository_.string(), "status", "--porcelain", "-z"},
                       time_limit_, &stopping_);
  // A failed start, a timeout, a cancel and a non-zero exit all mean no reading. Empty output with
  // exit code 0 differs: it is a tree without changes and yields an inactive snapshot.
  if (!run || run->exit_code != 0) return std::nullopt;
  return git_status_snapshot(run->out, clock_.now_ms(), id_, name_);
}

}  // namespace monitor
