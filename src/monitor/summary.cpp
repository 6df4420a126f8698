/*
 * Picks the one headline for the current tasks and provider readings. build_developer_summary
 * notes the first waiting, failed and busy task and the readings worth naming, then returns at the
 * first rule that applies: a waiting task, an error, a git warning, a busy task, and last the
 * plain AI, git or terminal signals. Only the busy headline can get a second part. The piece
 * builders return nothing when they have nothing to say, which lets the callers fall through to
 * the next one.
 */
#include "monitor/summary.h"

#include "monitor/snapshot.h"
#include "monitor/text.h"
#include "monitor/fill.h"

namespace monitor {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::optional<std::string> ai_piece(const std::vector<const ProviderSnapshot*>& ai) {
  if (ai.empty()) return std::nullopt;
  std::string names = ai[0]->provider_name;
  // At most two names are shown; further AI readings go unmentioned.
  if (ai.size() > 1) names += "+" + ai[1]->provider_name;
  return fill("AI {}", {names});
}

std::optional<std::string> git_changes_piece(const ProviderSnapshot* git) {
  if (!git || !git->files_changed || *git->files_changed == 0) return std::nullopt;
  return fill("Git {} 改动", {std::to_string(*git->files_changed)});
}

std::optional<std::string> terminal_piece(const ProviderSnapshot* terminal) {
  if (!terminal || terminal->activity == ActivityLevel::Inactive) return std::nullopt;
  return std::string("终端活跃");
}

}  // namespace

// An AI tool's readings are the AI tool, its process fallback's included, whatever letters its
// name has ("Codex CLI" is no terminal); a terminal's are the terminal. Readings of another or
// no category go by their names.
bool is_ai_reading(const ProviderSnapshot& p) {
  if (p.category == "ai_cli") return true;
  if (p.category == "terminal") return false;
  // When the category does not decide, a name such as "Foo CLI" passes here and in
  // is_terminal_reading too, so one reading can fill both roles.
  return !text::contains(text::to_lower(p.provider_name), "process");
}

bool is_terminal_reading(const ProviderSnapshot& p) {
  if (p.category == "ai_cli") return false;
  if (p.category == "terminal") return true;
  const std::string name = text::to_lower(p.provider_name);
  return text::contains(name, "process") || text::contains(name, "cli") || text::contains(name, "terminal");
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t cut = text.size();  // byte offset where character `limit - 1` starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counting only the bytes that start a character keeps the cut out of the middle of a
    // multi-byte one.
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // The last allowed place goes to the ellipsis: with limit 3, "abcde" is cut at byte 2 and
    // becomes "ab…".
    if (limit > 0 && count == limit - 1) cut = i;
    ++count;
  }
  if (count <= limit) return std::string(text);
  if (limit == 0) return std::string();
  return std::string(text.substr(0, cut)) + "…";
}

std::optional<std::string> secondary_summary_piece(const std::vector<const ProviderSnapshot*>& ai_readings,
                                                   const ProviderSnapshot* git_reading,
                                                   const ProviderSnapshot* terminal_reading,
                                                   std::optional<std::string_view> exclusion) {
  // When the AI text already contains the exclusion, the git or terminal piece is used instead of
  // repeating it. An empty exclusion is contained in any text, so it drops the AI piece as well.
  if (auto ai = ai_piece(ai_readings); ai && !(exclusion && text::contains(*ai, *exclusion))) return ai;
  if (auto git = git_changes_piece(git_reading)) return git;
  return terminal_piece(terminal_reading);
}

std::string join_summary_parts(std::string primary, const std::optional<std::string>& secondary) {
  if (!secondary || *secondary == primary) return primary;
  return fill("{} · {}", {primary, *secondary});
}

std::string build_developer_summary(const std::vector<TaskItem>& tasks, const std::vector<ProviderSnapshot>& providers) {
  const TaskItem* error_task = nullptr;
  const TaskItem* waiting_task = nullptr;
  const TaskItem* busy_task = nullptr;
  for (const auto& t : tasks) {
    // The first match of each kind wins, so the order of tasks decides which one is named.
    if (!error_task && t.status == "error") error_task = &t;
    if (!waiting_task && t.status == "waiting") waiting_task = &t;
    if (!busy_task && (t.status == "generating" || t.status == "thinking" || t.status == "running")) busy_task = &t;
  }

  const ProviderSnapshot* git = nullptr;
  const ProviderSnapshot* terminal = nullptr;
  std::vector<const ProviderSnapshot*> ai;
  for (const auto& p : providers) {
    const bool is_git = is_git_reading(p);
    if (!git && is_git) git = &p;
    if (!terminal && is_terminal_reading(p)) terminal = &p;
    // Git readings are kept out explicitly, since one without a deciding category could pass the
    // name test in is_ai_reading.
    if (p.activity != ActivityLevel::Inactive && !is_git && is_ai_reading(p)) ai.push_back(&p);
  }

  // The user can act on a wait now; an error asks them to look later.
  if (waiting_task) return fill("等你点头：{}", {waiting_task->name});
  if (error_task) return fill("卡住了：{}", {error_task->name});
  switch (git ? git_warning(*git) : GitWarning::None) {
    case GitWarning::Conflict: return "Git 风险：冲突文件待处理";
    case GitWarning::Deletion: return "Git 风险：存在删除改动";
    case GitWarning::Config: return "Git 风险：配置改动待确认";
    // git_warning returns Other only when error_message is set, so the dereference is valid.
    case GitWarning::Other: return fill("Git 要看：{}", {truncate_with_ellipsis(*git->error_message, 24)});
    case GitWarning::None: break;
  }
  if (busy_task) {
    std::string primary = fill("在忙：{}", {truncate_with_ellipsis(busy_task->name, 18)});
    return join_summary_parts(std::move(primary),
                              secondary_summary_piece(ai, git, terminal, std::string_view(busy_task->name)));
  }
  if (auto piece = ai_piece(ai)) return *piece;
  // The terminal is asked only when there is no git reading at all; a git reading without changes
  // leads to the no-signal text.
  if (git) {
    if (auto piece = git_changes_piece(git)) return *piece;
  } else if (auto piece = terminal_piece(terminal)) {
    return *piece;
  }
  return "暂无开发信号";
}

}  // namespace monitor
