/*
 * Derives the task list from provider snapshots, and from both a workflow state with its message,
 * risks and focus task. compute_workflow counts task statuses, collects risks, lets choose_focus
 * pick the focus and then settles on one state through a chain of conditions. Tasks carry their
 * status as text and are matched by that text, while snapshots carry enum values, so the
 * serialised status names must agree with the literals here. Git findings come from the first
 * snapshot that is_git_reading accepts, for the risks, the state and the focus alike. The clock
 * comes in as now_ms and no state is kept between calls.
 */
#include "monitor/workflow.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "monitor/fill.h"
#include "monitor/snapshot.h"

namespace monitor {

namespace {

// Indexed by the numeric value of WorkflowState, so the entries must stay in the order of the
// enum.
constexpr std::array<std::string_view, 6> kWorkflowSerialised{"idle",    "working",    "waiting_input",
                                                              "blocked", "multi_tool", "review"};

// Three minutes, with the limit itself still counted as recent.
constexpr std::uint64_t kRecentCompletionMs = 180'000;
constexpr std::size_t kMaxRisks = 4;


bool in_progress(std::string_view status) {
  return status == "thinking" || status == "generating" || status == "running";
}

// Returns a reference to one of its arguments, which may be a temporary, so the caller must copy
// the text within the same expression. Only presence counts: a present but empty string wins over
// a later one with text.
const std::string& first_of(const std::optional<std::string>& a, const std::optional<std::string>& b,
                            const std::optional<std::string>& c, const std::string& otherwise) {
  if (a) return *a;
  if (b) return *b;
  if (c) return *c;
  return otherwise;
}

const ProviderSnapshot* first_git_snapshot(const std::vector<ProviderSnapshot>& snapshots) {
  for (const auto& s : snapshots)
    if (is_git_reading(s)) return &s;
  return nullptr;
}

// List order decides between tasks of equal status. The pointer leads into the vector and holds
// only while that is unchanged.
const TaskItem* first_task(const std::vector<TaskItem>& tasks, bool (*match)(std::string_view)) {
  for (const auto& t : tasks)
    if (match(t.status)) return &t;
  return nullptr;
}

// Tasks and snapshots name these the same.
template <class Record>
void copy_focus_ids(FocusTask& focus, const Record& r) {
  focus.task_id = r.task_id;
  focus.workflow_id = r.workflow_id;
  focus.waiting_on = r.waiting_on;
  focus.blocker = r.blocker;
  focus.next_action_hint = r.next_action_hint;
}

FocusTask focus_from_task(const TaskItem& task, std::string detail) {
  FocusTask focus;
  focus.title = task.task_title ? *task.task_title : task.name;
  focus.detail = std::move(detail);
  focus.source = task.tool;
  focus.status = task.status;
  copy_focus_ids(focus, task);
  return focus;
}

// The kind of status outranks the position in the list: waiting, then error, then in progress,
// then completed. With the tasks [error, waiting] the second one becomes the focus. Each kind has
// its own order of detail texts, ending in a fixed sentence.
std::optional<FocusTask> choose_focus(const std::vector<ProviderSnapshot>& snapshots, const std::vector<TaskItem>& tasks) {
  static const std::string kErrorDetail = "这项任务当前卡住了。";
  static const std::string kWaitingDetail = "这项任务正在等你确认。";
  static const std::string kBusyDetail = "这是当前最像前台主线的活。";
  static const std::string kCompletedDetail = "这项工作刚刚收尾，适合检查一下。";
  const std::optional<std::string> none;

  // A wait of any tool comes before another's error: the user can answer it now, and the card
  // that names the focus offers the wait's buttons.
  if (auto* t = first_task(tasks, [](std::string_view s) { return s == "waiting"; }))
    return focus_from_task(*t, first_of(t->waiting_on, t->description, none, kWaitingDetail));
  if (auto* t = first_task(tasks, [](std::string_view s) { return s == "error"; }))
    return focus_from_task(*t, first_of(t->error_message, t->blocker, t->description, kErrorDetail));
  if (auto* t = first_task(tasks, in_progress))
    return focus_from_task(*t, first_of(t->description, t->next_action_hint, none, kBusyDetail));
  if (auto* t = first_task(tasks, [](std::string_view s) { return s == "completed"; }))
    return focus_from_task(*t, first_of(t->description, t->next_action_hint, none, kCompletedDetail));

  // Reached only when no task matched. A Git reading without a description gives no focus at all.
  const ProviderSnapshot* git = first_git_snapshot(snapshots);
  if (!git || !git->task_description) return std::nullopt;
  FocusTask focus;
  focus.title = git->task_title ? *git->task_title : git->provider_name;
  // task_description is known to be set here, so the last argument only fills the parameter.
  focus.detail = first_of(git->blocker, git->waiting_on, git->task_description, *git->task_description);
  focus.source = git->provider_id;
  focus.status = git->task_status ? std::string(serialised_name(*git->task_status)) : std::string("idle");
  copy_focus_ids(focus, *git);
  return focus;
}

RiskItem task_risk(const TaskItem& task, std::string level, std::string title, std::string detail) {
  RiskItem risk;
  risk.level = std::move(level);
  risk.title = std::move(title);
  risk.detail = std::move(detail);
  risk.source = task.tool;
  risk.task_id = task.task_id;
  risk.workflow_id = task.workflow_id;
  risk.action_hint = task.next_action_hint;
  return risk;
}

}  // namespace

// at() throws std::out_of_range for a value outside the enum's six states.
std::string_view serialised_name(WorkflowState state) { return kWorkflowSerialised.at(static_cast<std::size_t>(state)); }

std::vector<TaskItem> tasks_from_snapshots(const std::vector<ProviderSnapshot>& snapshots) {
  std::vector<TaskItem> tasks;
  for (const auto& s : snapshots) {
    // A snapshot without a task status yields no task, so the list can be shorter than the
    // snapshots; the order is kept.
    if (!s.task_status) continue;
    const TaskStatus status = *s.task_status;
    TaskItem t;
    t.tool = s.provider_id;
    t.name = s.provider_name;
    t.status = std::string(serialised_name(status));
    t.description = s.task_description;
    t.files_affected = s.files_changed.value_or(0);
    t.active_sessions = s.active_session_count;
    const bool busy = status == TaskStatus::Thinking || status == TaskStatus::Generating ||
                      status == TaskStatus::Running || status == TaskStatus::Waiting;
    // A busy task counts at least one session: waiting with 0 sessions becomes 1, while completed
    // with 0 stays 0.
    if (busy && t.active_sessions == 0) t.active_sessions = 1;
    t.model_name = s.model_name;
    t.error_message = s.error_message;
    // Assigns only the shared TaskKeys part in one go; the fields set above are left alone.
    static_cast<TaskKeys&>(t) = s;
    t.category = s.category;
    tasks.push_back(std::move(t));
  }
  return tasks;
}

WorkflowOutcome compute_workflow(const std::vector<ProviderSnapshot>& snapshots, const std::vector<TaskItem>& tasks,
                                 float score, std::uint64_t now_ms) {
  std::uint64_t errors = 0, waiting = 0, completed = 0, active = 0;
  for (const auto& t : tasks) {
    if (t.status == "error") ++errors;
    if (t.status == "waiting") ++waiting;
    if (t.status == "completed") ++completed;
  }
  // Counts providers by activity level, not tasks, so it can differ from the number of busy tasks.
  for (const auto& s : snapshots)
    if (s.activity != ActivityLevel::Inactive) ++active;

  bool recent_completion = false;
  for (const auto& s : snapshots) {
    if (s.task_status == TaskStatus::Completed && s.last_active_ts) {
      // The values are unsigned, so a timestamp ahead of now_ms would wrap to a huge age; it
      // counts as 0 instead. With now_ms 1,000,000, a last activity at 850,000 has age 150,000 and
      // is recent, one at 800,000 has age 200,000 and is not.
      const std::uint64_t age = now_ms > *s.last_active_ts ? now_ms - *s.last_active_ts : 0;
      if (age <= kRecentCompletionMs) recent_completion = true;
    }
  }
  // A second way to count as recent: a completed task with changed files or a description,
  // whatever its time.
  for (const auto& t : tasks)
    if (t.status == "completed" && (t.files_affected > 0 || t.description)) recent_completion = true;

  WorkflowOutcome out;
  // The order of these steps is the order of importance, since the list is cut from its end:
  // errors, then waits, then the Git warning.
  for (const auto& t : tasks) {
    if (t.status != "error") continue;
    out.risk_items.push_back(task_risk(t, "high", fill("{} 卡住了", {t.name}),
                                       first_of(t.error_message, t.blocker, t.description,
                                                std::string("当前任务报错，需要先处理。"))));
  }
  for (const auto& t : tasks) {
    if (t.status != "waiting") continue;
    out.risk_items.push_back(task_risk(t, "medium", fill("{} 在等确认", {t.name}),
                                       first_of(t.waiting_on, t.description, std::nullopt,
                                                std::string("当前任务暂停，等你给下一步指令。"))));
  }
  const ProviderSnapshot* git = first_git_snapshot(snapshots);
  const GitWarning warning = git ? git_warning(*git) : GitWarning::None;
  if (warning != GitWarning::None) {
    RiskItem risk;
    if (warning == GitWarning::Conflict) {
      risk.level = "high";
      risk.title = "Git 冲突风险";
    } else if (warning == GitWarning::Deletion) {
      risk.level = "medium";
      risk.title = "Git 删除改动";
    } else if (warning == GitWarning::Config) {
      risk.level = "medium";
      risk.title = "Git 配置改动";
    } else {
      risk.level = "low";
      risk.title = "Git 状态提示";
    }
    risk.detail = *git->error_message;
    risk.source = git->provider_name;
    risk.task_id = git->task_id;
    risk.workflow_id = git->workflow_id;
    risk.action_hint = git->next_action_hint;
    out.risk_items.push_back(std::move(risk));
  }
  // Three errors, two waits and a Git warning make six risks; the three errors and the first wait
  // remain. The dropped warning can still decide the state below.
  if (out.risk_items.size() > kMaxRisks) out.risk_items.resize(kMaxRisks);

  out.focus_task = choose_focus(snapshots, tasks);

  // Sets state, confidence, message and next action together, so that no branch leaves one of them
  // behind.
  auto decide = [&out](WorkflowState state, std::uint8_t confidence, std::string message, std::string next) {
    out.state = state;
    out.confidence = confidence;
    out.workflow_message = std::move(message);
    out.next_action = std::move(next);
  };
  // The first true condition wins, so the order is the priority. One wait and two errors give
  // WaitingInput with confidence 88, in line with choose_focus, although the errors lead the risk
  // list. The last branch takes what is left: a score of 30 with no active provider is Working,
  // not Idle.
  if (waiting > 0)
    decide(WorkflowState::WaitingInput, 88, fill("有 {} 个任务在等你确认。", {std::to_string(waiting)}),
           "先回复等待确认的那一项，别让整条工作流挂着。");
  else if (errors > 0)
    decide(WorkflowState::Blocked, 92, fill("有 {} 个活跃任务卡住了，先处理阻塞项。", {std::to_string(errors)}),
           "先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。");
  else if (warning == GitWarning::Conflict)
    decide(WorkflowState::Blocked, 84, "Git 出现冲突风险，建议先处理冲突文件。", "先解决冲突文件，再继续当前这轮开发。");
  else if (warning == GitWarning::Deletion)
    decide(WorkflowState::WaitingInput, 84, "Git 里有删除改动，最好先确认影响范围。",
           "先确认删除改动是不是你故意的，再继续提交或扩散修改。");
  else if (warning == GitWarning::Config)
    decide(WorkflowState::WaitingInput, 84, "Git 里有配置改动，提交前值得再确认一下。",
           "先复查配置改动，确认不会把环境或构建一起带偏。");
  else if (active >= 3)
    decide(WorkflowState::MultiTool, 74, fill("当前有 {} 个工具在同时工作，注意别被切碎注意力。", {std::to_string(active)}),
           "先盯主任务，别同时响应太多工具信号。");
  else if (recent_completion && score < 25.0f && active == 0 && completed > 0)
    decide(WorkflowState::Review, 82, fill("有 {} 个任务刚收尾，适合顺手复盘一下。", {std::to_string(completed)}),
           "先检查刚收尾的改动和输出，再决定提交、继续还是回滚。");
  else if (score < 25.0f && active == 0)
    decide(WorkflowState::Idle, 52, "现在没有明显的工作流信号。", "暂时不用管我，开工后我会自己冒出来。");
  else
    decide(WorkflowState::Working, 68, "工作流还在推进，我继续替你盯着。", "现在先别频繁切任务，等这一轮信号收束。");
  return out;
}

// Depends on the state alone, so Git deletions and configuration changes remind too: they map to
// WaitingInput.
bool reminder_needed(WorkflowState state) {
  return state == WorkflowState::WaitingInput || state == WorkflowState::Blocked || state == WorkflowState::Review;
}

}  // namespace monitor
