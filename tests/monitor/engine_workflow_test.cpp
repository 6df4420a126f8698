// Task list, workflow state, risks and focus task.
#include <gtest/gtest.h>

#include "monitor/workflow.h"
#include "support/fake_readings.h"

namespace {

using namespace monitor;
using engine_fakes::git_reading;
using engine_fakes::reading;
using engine_fakes::set_git_warning;

// A fixed instant in milliseconds, passed in as the current time. Completion ages are offsets from
// it, so the results don't depend on the wall clock.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Works on its own copy, so the same reading can be given a status inline without changing the
// caller's value.
ProviderSnapshot with_task(ProviderSnapshot s, TaskStatus status) {
  s.task_status = status;
  return s;
}

// The name is the id plus " name", which is where expected texts such as "e name 卡住了" come from.
// The default level is Inactive so that a task status can be tested without the reading also
// counting as an active tool.
ProviderSnapshot tool(const char* id, TaskStatus status, ActivityLevel level = ActivityLevel::Inactive) {
  return with_task(reading(id, std::string(id) + " name", level), status);
}

// Inactive, so the warning text alone decides the outcome and the reading doesn't push the state
// to Working. Passing nullopt still yields a git reading, one without a warning, which matters
// where the first git reading hides a later one.
ProviderSnapshot git_with(std::optional<std::string> error) {
  ProviderSnapshot s = git_reading("git-status", "Git Status", ActivityLevel::Inactive);
  set_git_warning(s, std::move(error));
  return s;
}

// A reading without a task status yields no item even when it is highly active: "none" is skipped,
// so "c" lands at index 1. The order of the snapshots is kept. Each optional field gets a
// different value, so a mix-up between two fields would show.
TEST(TasksFromSnapshots, OneItemPerSnapshotWithAStatus) {
  ProviderSnapshot full = tool("a", TaskStatus::Waiting);
  full.task_description = "desc";
  full.files_changed = 7;
  full.model_name = "m";
  full.error_message = "e";
  full.task_id = "t";
  full.task_title = "title";
  full.task_kind = "k";
  full.workflow_id = "w";
  full.workflow_title = "wt";
  full.waiting_on = "you";
  full.blocker = "b";
  full.next_action_hint = "n";
  full.action_hints = std::vector<ActionHint>{{"L", "K"}};

  const auto tasks = tasks_from_snapshots({full, reading("none", "None", ActivityLevel::ActiveHigh),
                                           tool("c", TaskStatus::Completed)});
  ASSERT_EQ(tasks.size(), 2u);
  const TaskItem& t = tasks[0];
  EXPECT_EQ(t.tool, "a");
  EXPECT_EQ(t.name, "a name");
  EXPECT_EQ(t.status, "waiting");
  EXPECT_EQ(t.description, "desc");
  // Progress stays empty even for a snapshot with all these other fields filled in.
  EXPECT_EQ(t.progress, std::nullopt);
  EXPECT_EQ(t.files_affected, 7u);
  EXPECT_EQ(t.active_sessions, 1u);  // raised for a task in progress
  EXPECT_EQ(t.model_name, "m");
  EXPECT_EQ(t.error_message, "e");
  EXPECT_EQ(t.task_id, "t");
  EXPECT_EQ(t.task_title, "title");
  EXPECT_EQ(t.task_kind, "k");
  EXPECT_EQ(t.workflow_id, "w");
  EXPECT_EQ(t.workflow_title, "wt");
  EXPECT_EQ(t.waiting_on, "you");
  EXPECT_EQ(t.blocker, "b");
  EXPECT_EQ(t.next_action_hint, "n");
  EXPECT_EQ(t.action_hints, full.action_hints);
  EXPECT_EQ(tasks[1].status, "completed");
  EXPECT_EQ(tasks[1].active_sessions, 0u);
  // An unset file count becomes 0 in the item, not an absent value.
  EXPECT_EQ(tasks[1].files_affected, 0u);
}

// The raise is a floor of one and not an addition. A thinking task with no counted session reports
// 1, but one with 3 sessions still reports 3. Idle, error and completed tasks keep their count as
// it is, 0 or 3.
TEST(TasksFromSnapshots, SessionsRaisedOnlyForWorkInProgress) {
  const std::pair<TaskStatus, std::uint32_t> cases[] = {
      {TaskStatus::Idle, 0},    {TaskStatus::Thinking, 1}, {TaskStatus::Generating, 1}, {TaskStatus::Running, 1},
      {TaskStatus::Waiting, 1}, {TaskStatus::Error, 0},    {TaskStatus::Completed, 0},
  };
  for (const auto& [status, sessions] : cases) {
    EXPECT_EQ(tasks_from_snapshots({tool("a", status)}).at(0).active_sessions, sessions) << serialised_name(status);
    ProviderSnapshot three = tool("a", status);
    three.active_session_count = 3;
    EXPECT_EQ(tasks_from_snapshots({three}).at(0).active_sessions, 3u);
  }
}

// Derives the tasks from the same snapshots, so both arguments describe one pass. The default
// score of 0 stays under the threshold of 25, at which the state becomes Working even without any
// snapshot.
WorkflowOutcome run(const std::vector<ProviderSnapshot>& snapshots, float score = 0.0f) {
  return compute_workflow(snapshots, tasks_from_snapshots(snapshots), score, kNow);
}

// Each row gives the snapshots and score of one pass with the state, confidence and both texts
// expected from it. Confidence tells apart causes that share a state: a waiting task gives
// WaitingInput with 88, a git deletion gives the same state with 84.
TEST(Workflow, StateTable) {
  // Finished three minutes before kNow, which still counts as just finished; the stale one below,
  // at ten minutes, no longer does by age alone.
  ProviderSnapshot recent = tool("c", TaskStatus::Completed);
  recent.last_active_ts = kNow - 180'000;
  ProviderSnapshot stale = tool("c", TaskStatus::Completed);
  stale.last_active_ts = kNow - 600'000;
  // Subtracting this stamp from the unsigned kNow would wrap to a huge age and make the task look
  // stale. The row expects Review, so a stamp ahead of the clock has to count as age zero.
  ProviderSnapshot future = tool("c", TaskStatus::Completed);
  future.last_active_ts = kNow + 5'000;
  // Copied from the stale completion, so its age can't bring about a review. The description has
  // to do it, as the file count does in the next variant.
  ProviderSnapshot described = stale;
  described.task_description = "done";
  ProviderSnapshot with_files = stale;
  with_files.files_changed = 2;

  struct Case {
    const char* what;
    std::vector<ProviderSnapshot> snapshots;
    float score;
    WorkflowState state;
    int confidence;
    const char* message;
    const char* next;
  };
  // Rows with two signals fix the precedence. Waiting tasks outrank errors, and both outrank a git
  // conflict. Three active tools outrank a finished task: a, b and c are active while the
  // described completion is not, so the message counts 3. A score of 25 outranks a recent
  // completion, whereas 24.9 with no snapshots stays Idle. Within one git text, a conflict
  // outranks a deletion. A warning about many changed files has no effect on the state, though it
  // still produces a risk item.
  const Case cases[] = {
      {"nothing, low score", {}, 24.9f, WorkflowState::Idle, 52, "现在没有明显的工作流信号。",
       "暂时不用管我，开工后我会自己冒出来。"},
      {"nothing, score 25", {}, 25.0f, WorkflowState::Working, 68, "工作流还在推进，我继续替你盯着。",
       "现在先别频繁切任务，等这一轮信号收束。"},
      {"a wait outranks another tool's error", {tool("e", TaskStatus::Error), tool("w", TaskStatus::Waiting)}, 0,
       WorkflowState::WaitingInput, 88, "有 1 个任务在等你确认。", "先回复等待确认的那一项，别让整条工作流挂着。"},
      {"error alone", {tool("e", TaskStatus::Error), git_with("冲突")}, 0, WorkflowState::Blocked, 92,
       "有 1 个活跃任务卡住了，先处理阻塞项。", "先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。"},
      {"two waiting", {tool("w", TaskStatus::Waiting), tool("v", TaskStatus::Waiting), git_with("冲突")}, 0,
       WorkflowState::WaitingInput, 88, "有 2 个任务在等你确认。", "先回复等待确认的那一项，别让整条工作流挂着。"},
      {"git conflict and deletion", {git_with("删除 and 冲突")}, 0, WorkflowState::Blocked, 84,
       "Git 出现冲突风险，建议先处理冲突文件。", "先解决冲突文件，再继续当前这轮开发。"},
      {"git deletion", {git_with("有删除")}, 0, WorkflowState::WaitingInput, 84, "Git 里有删除改动，最好先确认影响范围。",
       "先确认删除改动是不是你故意的，再继续提交或扩散修改。"},
      {"git config", {git_with("配置文件改了")}, 0, WorkflowState::WaitingInput, 84,
       "Git 里有配置改动，提交前值得再确认一下。", "先复查配置改动，确认不会把环境或构建一起带偏。"},
      {"only the first git reading counts", {git_with(std::nullopt), git_with("冲突")}, 0, WorkflowState::Idle, 52,
       "现在没有明显的工作流信号。", "暂时不用管我，开工后我会自己冒出来。"},
      {"git many changes falls through", {git_with("当前有 30 个文件改动，建议先收束再继续")}, 0, WorkflowState::Idle, 52,
       "现在没有明显的工作流信号。", "暂时不用管我，开工后我会自己冒出来。"},
      {"three active beats review",
       {reading("a", "A", ActivityLevel::ActiveLow), reading("b", "B", ActivityLevel::ActiveLow),
        with_task(reading("c", "C", ActivityLevel::ActiveLow), TaskStatus::Completed), described},
       0, WorkflowState::MultiTool, 74, "当前有 3 个工具在同时工作，注意别被切碎注意力。",
       "先盯主任务，别同时响应太多工具信号。"},
      {"recent completion", {recent}, 0, WorkflowState::Review, 82, "有 1 个任务刚收尾，适合顺手复盘一下。",
       "先检查刚收尾的改动和输出，再决定提交、继续还是回滚。"},
      {"completion stamped in the future counts as now", {future}, 0, WorkflowState::Review, 82,
       "有 1 个任务刚收尾，适合顺手复盘一下。", "先检查刚收尾的改动和输出，再决定提交、继续还是回滚。"},
      {"stale completion", {stale}, 0, WorkflowState::Idle, 52, "现在没有明显的工作流信号。",
       "暂时不用管我，开工后我会自己冒出来。"},
      {"stale completion with a description", {described}, 0, WorkflowState::Review, 82,
       "有 1 个任务刚收尾，适合顺手复盘一下。", "先检查刚收尾的改动和输出，再决定提交、继续还是回滚。"},
      {"stale completion with files", {with_files}, 0, WorkflowState::Review, 82, "有 1 个任务刚收尾，适合顺手复盘一下。",
       "先检查刚收尾的改动和输出，再决定提交、继续还是回滚。"},
      {"recent completion but score 25", {recent}, 25.0f, WorkflowState::Working, 68, "工作流还在推进，我继续替你盯着。",
       "现在先别频繁切任务，等这一轮信号收束。"},
      {"one active tool", {reading("a", "A", ActivityLevel::ActiveLow)}, 0, WorkflowState::Working, 68,
       "工作流还在推进，我继续替你盯着。", "现在先别频繁切任务，等这一轮信号收束。"},
  };
  for (const auto& c : cases) {
    const WorkflowOutcome out = run(c.snapshots, c.score);
    EXPECT_EQ(out.state, c.state) << c.what;
    EXPECT_EQ(out.confidence, c.confidence) << c.what;
    EXPECT_EQ(out.workflow_message, c.message) << c.what;
    EXPECT_EQ(out.next_action, c.next) << c.what;
    // A reminder belongs to the states that ask the user for something. Idle, Working and
    // MultiTool must not trigger one.
    EXPECT_EQ(reminder_needed(out.state), c.state == WorkflowState::WaitingInput ||
                                              c.state == WorkflowState::Blocked || c.state == WorkflowState::Review);
  }
}

// Risks are grouped by kind, not by snapshot order: errors, then waits, then git. The input is e,
// w, b, git, and the result is e, b, w, git. Within a kind, the snapshot order holds.
TEST(Workflow, RisksInOrderCutToFour) {
  ProviderSnapshot e = tool("e", TaskStatus::Error);
  e.task_id = "t1";
  e.workflow_id = "w1";
  e.next_action_hint = "fix";
  ProviderSnapshot e_blocker = tool("b", TaskStatus::Error);
  // A blocker is preferred to the description as the risk's detail. With neither set, as for "e",
  // a fixed sentence stands in.
  e_blocker.blocker = "blocked by x";
  e_blocker.task_description = "ignored";
  ProviderSnapshot w = tool("w", TaskStatus::Waiting);
  w.waiting_on = "approval";
  ProviderSnapshot g = git_with("存在删除改动");
  g.task_id = "gt";
  g.next_action_hint = "look";

  const auto out = run({e, w, e_blocker, g});
  ASSERT_EQ(out.risk_items.size(), 4u);
  EXPECT_EQ(out.risk_items[0], (RiskItem{"high", "e name 卡住了", "当前任务报错，需要先处理。", "e", "t1", "w1", "fix"}));
  EXPECT_EQ(out.risk_items[1], (RiskItem{"high", "b name 卡住了", "blocked by x", "b", {}, {}, {}}));
  EXPECT_EQ(out.risk_items[2], (RiskItem{"medium", "w name 在等确认", "approval", "w", {}, {}, {}}));
  // Git risks differ from task risks in their source: it is the reading's name, "Git Status",
  // while the others carry the provider id. The warning text itself becomes the detail.
  EXPECT_EQ(out.risk_items[3], (RiskItem{"medium", "Git 删除改动", "存在删除改动", "Git Status", "gt", {}, "look"}));

  // Five errors and a git conflict make six candidates for four places. The cut drops the tail, so
  // the fifth error and the conflict go, although both are of level "high".
  std::vector<ProviderSnapshot> five;
  for (const char* id : {"1", "2", "3", "4", "5"}) five.push_back(tool(id, TaskStatus::Error));
  five.push_back(git_with("冲突"));
  const auto cut = run(five);
  ASSERT_EQ(cut.risk_items.size(), 4u);
  for (const auto& r : cut.risk_items) EXPECT_EQ(r.level, "high");
  // The last kept item is the fourth error, which shows that the list is cut from the end.
  EXPECT_EQ(cut.risk_items[3].source, "4");
}

// The words in the warning choose level and title. Conflict is tested before deletion, so a text
// with both is "high" and not "medium". A warning with none of the known words still gives a "low"
// item.
TEST(Workflow, GitRiskLevels) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"冲突 and 删除", "high", "Git 冲突风险"},
      {"删除", "medium", "Git 删除改动"},
      {"配置文件", "medium", "Git 配置改动"},
      {"当前有 30 个文件改动，建议先收束再继续", "low", "Git 状态提示"},
  };
  for (const auto& [text, level, title] : cases) {
    const auto out = run({git_with(text)});
    ASSERT_EQ(out.risk_items.size(), 1u) << text;
    EXPECT_EQ(out.risk_items[0].level, level);
    EXPECT_EQ(out.risk_items[0].title, title);
  }
  // The first git reading has no warning, and the search stops there: the conflict in the second
  // one yields no risk.
  EXPECT_TRUE(run({git_with(std::nullopt), git_with("冲突")}).risk_items.empty());
}

// Sets the four texts and leaves the optional fields empty. Since whole objects are compared, a
// case built with it also demands that no id, blocker or hint was filled in.
FocusTask focus(std::string title, std::string detail, std::string source, std::string status) {
  FocusTask f;
  f.title = std::move(title);
  f.detail = std::move(detail);
  f.source = std::move(source);
  f.status = std::move(status);
  return f;
}

// Covers which task is picked and where its texts come from. A task title replaces the provider
// name, as in "Run title", and a hint or description is used as the detail. When neither is there,
// a fixed sentence for the status fills in.
TEST(Workflow, FocusTaskChoice) {
  ProviderSnapshot thinking = tool("t", TaskStatus::Thinking);
  ProviderSnapshot running = tool("r", TaskStatus::Running);
  running.next_action_hint = "hint";
  running.task_title = "Run title";
  ProviderSnapshot waiting = tool("w", TaskStatus::Waiting);
  waiting.task_description = "desc";
  ProviderSnapshot error = tool("e", TaskStatus::Error);
  ProviderSnapshot completed = tool("c", TaskStatus::Completed);
  ProviderSnapshot idle = tool("i", TaskStatus::Idle);
  // Carries no task status, so it produces no task item and can be picked just through the
  // separate git fallback. That fallback needs a description; without one there is no focus.
  ProviderSnapshot git_task = git_with(std::nullopt);
  git_task.task_description = "3 files";
  git_task.waiting_on = "review";
  git_task.task_id = "g1";

  struct Case {
    const char* what;
    std::vector<ProviderSnapshot> snapshots;
    std::optional<FocusTask> focus;
  };
  // Several rows place the winner after a lesser candidate, so the choice can't simply be the
  // first task: the wait comes last behind a busy task and an error, and busy beats a completed
  // task listed earlier. Among busy kinds the first one wins, so thinking stays ahead of running.
  // In the git row, waiting_on "review" is taken as the detail before the description "3 files",
  // and the status reads "idle" although the snapshot has none.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"idle tasks are never chosen", {idle}, std::nullopt},
      {"a wait before an earlier error", {thinking, error, waiting}, focus("w name", "desc", "w", "waiting")},
      {"error before busy", {thinking, error}, focus("e name", "这项任务当前卡住了。", "e", "error")},
      {"first busy of any kind", {completed, thinking, running},
       focus("t name", "这是当前最像前台主线的活。", "t", "thinking")},
      {"busy with hint and title", {running}, FocusTask{"Run title", "hint", "r", "running", {}, {}, {}, {}, "hint"}},
      {"completed", {idle, completed}, focus("c name", "这项工作刚刚收尾，适合检查一下。", "c", "completed")},
      {"git snapshot with a description", {idle, git_task},
       FocusTask{"Git Status", "review", "git-status", "idle", "g1", {}, "review", {}, {}}},
      {"git snapshot without a description", {git_with("x")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.snapshots).focus_task, c.focus) << c.what;
}

// An empty pass is valid input: no risks and an absent focus task, not one with empty texts.
TEST(Workflow, NoSnapshots) {
  const auto out = run({});
  EXPECT_TRUE(out.risk_items.empty());
  EXPECT_FALSE(out.focus_task);
}

}  // namespace
