// The developer summary headline.
#include <gtest/gtest.h>

#include "monitor/summary.h"
#include "support/fake_readings.h"

namespace {

using namespace monitor;
using engine_fakes::git_reading;
using engine_fakes::reading;
using engine_fakes::set_git_warning;

// Tool and name get the same text, so a headline shows the string that the case passes in.
TaskItem task(const char* name, const char* status) {
  TaskItem t;
  t.tool = name;
  t.name = name;
  t.status = status;
  return t;
}

// The two arguments drive different pieces: the error text feeds the risk headline, and the file
// count feeds the "Git N 改动" piece. An absent count and a count of 0 both give no such piece. The
// level is ActiveLow, so the cases also show that an active git reading is not listed as an AI
// tool.
ProviderSnapshot git(std::optional<std::string> error, std::optional<std::uint32_t> files) {
  ProviderSnapshot s = git_reading("git-status", "Git Status", ActivityLevel::ActiveLow);
  set_git_warning(s, std::move(error));
  s.files_changed = files;
  return s;
}

// Takes the reading by value, so a case can override the category inline. Rows that don't use it
// keep the category the fake reading comes with.
ProviderSnapshot categorised(ProviderSnapshot s, const char* category) {
  s.category = category;
  return s;
}

// The rows fix the order of the headline. A waiting task beats an error, an error beats a busy
// task, and git warning text beats a busy task too. Without any of these, AI readings come before
// git changes, and git changes before the terminal. A busy task may add one second piece, looked
// for in that same AI, git, terminal order.
TEST(DeveloperSummary, Table) {
  // Longer than the 24 characters a git text may take: 23 letters and the ellipsis remain.
  const std::string thirty(30, 'x');
  struct Case {
    const char* what;
    std::vector<TaskItem> tasks;
    std::vector<ProviderSnapshot> readings;
    std::string expected;
  };
  // Busy names are cut at 18 characters: the 19 letters a to s become a to q, 17 letters, plus the
  // ellipsis. The AI piece joins at most two names, so A, B and C give "A+B", and it is dropped
  // when the busy task has the name of an AI reading, as with "Claude". A git reading with 0
  // changes still suppresses the terminal piece. The category "ai_cli" keeps "Codex CLI (process)"
  // from counting as a terminal, while "editor" leaves the decision to the "(process)" in the
  // name.
  const Case cases[] = {
      {"nothing", {}, {}, "暂无开发信号"},
      {"a wait beats an earlier error", {task("E", "error"), task("W", "waiting")}, {}, "等你点头：W"},
      {"error beats busy", {task("B", "running"), task("E", "error")}, {}, "卡住了：E"},
      {"waiting", {task("Waiter", "waiting"), task("B", "running")}, {}, "等你点头：Waiter"},
      {"error name whole", {task("一二三四五六七八九十一二三四五六七八九十", "error")}, {},
       "卡住了：一二三四五六七八九十一二三四五六七八九十"},
      {"git conflict beats deletion", {}, {git("有删除也有冲突", 2)}, "Git 风险：冲突文件待处理"},
      {"git deletion", {}, {git("存在删除改动", 2)}, "Git 风险：存在删除改动"},
      {"git config", {}, {git("改了配置文件", 2)}, "Git 风险：配置改动待确认"},
      {"git other, cut to 24", {}, {git(thirty, 2)}, "Git 要看：" + std::string(23, 'x') + "…"},
      {"git text beats a busy task", {task("B", "thinking")}, {git("冲突", 1)}, "Git 风险：冲突文件待处理"},
      {"busy name of 18 shown whole", {task("abcdefghijklmnopqr", "generating")}, {}, "在忙：abcdefghijklmnopqr"},
      {"busy name of 19 cut", {task("abcdefghijklmnopqrs", "generating")}, {}, "在忙：abcdefghijklmnopq…"},
      {"busy with AI piece", {task("Claude", "running")},
       {reading("c", "Cursor", ActivityLevel::ActiveHigh), reading("x", "Codex", ActivityLevel::ActiveLow),
        reading("z", "Zed", ActivityLevel::ActiveLow)},
       "在忙：Claude · AI Cursor+Codex"},
      {"busy task named like an AI reading takes the git piece", {task("Claude", "running")},
       {reading("c", "Claude", ActivityLevel::ActiveHigh), git(std::nullopt, 4)}, "在忙：Claude · Git 4 改动"},
      {"busy task named like an AI reading takes the terminal piece", {task("Claude", "running")},
       {reading("c", "Claude", ActivityLevel::ActiveHigh), reading("t", "Terminal", ActivityLevel::ActiveLow)},
       "在忙：Claude · 终端活跃"},
      {"busy alone when the AI piece is excluded and nothing else", {task("Claude", "running")},
       {reading("c", "Claude", ActivityLevel::ActiveHigh)}, "在忙：Claude"},
      {"empty busy name never takes the AI piece", {task("", "thinking")},
       {reading("c", "Claude", ActivityLevel::ActiveHigh), reading("p", "Claude (process)", ActivityLevel::ActiveLow)},
       "在忙： · 终端活跃"},
      {"AI piece names the first two", {},
       {reading("a", "A", ActivityLevel::ActiveLow), reading("b", "B", ActivityLevel::ActiveMedium),
        reading("c", "C", ActivityLevel::ActiveHigh)},
       "AI A+B"},
      {"git changes beat the terminal", {},
       {git(std::nullopt, 3), reading("t", "shell (process)", ActivityLevel::ActiveHigh)}, "Git 3 改动"},
      {"an AI reading beats git changes", {}, {git(std::nullopt, 3), reading("t", "terminal", ActivityLevel::ActiveHigh)},
       "AI terminal"},
      {"git reading without changes hides the terminal", {},
       {git(std::nullopt, 0), reading("t", "x (process)", ActivityLevel::ActiveHigh)}, "暂无开发信号"},
      {"terminal without git", {}, {reading("t", "x (process)", ActivityLevel::ActiveHigh)}, "终端活跃"},
      {"inactive terminal", {}, {reading("t", "Terminal", ActivityLevel::Inactive)}, "暂无开发信号"},
      {"capital CLI is a terminal and also an AI reading", {},
       {reading("k", "Kimi CLI", ActivityLevel::ActiveLow)}, "AI Kimi CLI"},
      {"Turkish capital I lower-cases to i + dot, which still holds cli", {task("KCLİ", "running")},
       {reading("k", "KCLİ", ActivityLevel::ActiveLow)}, "在忙：KCLİ · 终端活跃"},
      {"git reading is no AI reading", {}, {git(std::nullopt, std::nullopt)}, "暂无开发信号"},
      // A reading's category outweighs the letters of its name.
      {"an AI CLI is no terminal", {task("Codex CLI", "running")},
       {categorised(reading("codex-cli", "Codex CLI", ActivityLevel::ActiveHigh), "ai_cli")}, "在忙：Codex CLI"},
      {"an AI CLI's process fallback is that AI tool", {task("Claude Code", "running")},
       {categorised(reading("codex-cli-process", "Codex CLI (process)", ActivityLevel::ActiveHigh), "ai_cli")},
       "在忙：Claude Code · AI Codex CLI (process)"},
      {"a terminal's reading is no AI reading", {},
       {categorised(reading("terminals", "Terminal emulators", ActivityLevel::ActiveHigh), "terminal")}, "终端活跃"},
      {"another category goes by the name", {},
       {categorised(reading("cursor-process", "Cursor (process)", ActivityLevel::ActiveHigh), "editor")}, "终端活跃"},
      {"first busy status of any kind", {task("Idle", "idle"), task("R", "running"), task("G", "generating")}, {},
       "在忙：R"},
  };
  // The whole string is compared, so separators, spaces and the ellipsis are part of the contract.
  // The label names the failing row.
  for (const auto& c : cases) EXPECT_EQ(build_developer_summary(c.tasks, c.readings), c.expected) << c.what;
}

// The limit counts characters, not bytes: "短文本" takes 9 bytes in UTF-8 yet fits a limit of 3. The
// ellipsis uses up one place, so four characters at limit 3 keep two, and a limit of 1 leaves just
// the ellipsis.
TEST(DeveloperSummary, TruncateCountsCharacters) {
  EXPECT_EQ(truncate_with_ellipsis("", 18), "");
  EXPECT_EQ(truncate_with_ellipsis("短文本", 3), "短文本");
  EXPECT_EQ(truncate_with_ellipsis("短文本了", 3), "短文…");
  EXPECT_EQ(truncate_with_ellipsis("ab", 1), "…");
}

// A second part equal to the first is dropped, so a headline doesn't say the same thing twice; an
// absent one adds no separator either.
TEST(DeveloperSummary, JoinDropsAnEqualSecondary) {
  EXPECT_EQ(join_summary_parts("A", std::nullopt), "A");
  EXPECT_EQ(join_summary_parts("A", "A"), "A");
  EXPECT_EQ(join_summary_parts("A", "B"), "A · B");
}

}  // namespace
