// The rules the pages work out again for themselves (frontend/tests/shared_rules.test.ts runs the
// same tables): the activity score, its bands and multipliers, and the workflow and summary. A
// change to one side fails here or there until the other follows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/score.h"
#include "monitor/summary.h"
#include "monitor/update_json.h"
#include "monitor/workflow.h"

namespace {

using monitor::ProviderSnapshot;
using Json = nlohmann::json;

Json table(const char* name) {
  std::ifstream in(std::string(WOBBIN_SOURCE_DIR) + "/tests/shared/rules/" + name);
  EXPECT_TRUE(in) << name;
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

template <class T>
std::optional<T> optional_of(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

// A reading from the JSON the pages receive: the keys the rules read.
ProviderSnapshot reading_of(const Json& j) {
  ProviderSnapshot s;
  s.provider_id = j.value("providerId", "");
  s.provider_name = j.value("providerName", s.provider_id);
  s.activity = monitor::activity_level_from_serialised(j.value("activity", "inactive")).value();
  s.last_active_ts = optional_of<std::uint64_t>(j, "lastActiveTs");
  s.files_changed = optional_of<std::uint32_t>(j, "filesChanged");
  if (auto status = optional_of<std::string>(j, "taskStatus")) s.task_status = monitor::task_status_from_serialised(*status).value();
  s.task_description = optional_of<std::string>(j, "taskDescription");
  s.error_message = optional_of<std::string>(j, "errorMessage");
  s.active_session_count = j.value("activeSessionCount", 0u);
  s.is_fallback = j.value("isFallback", false);
  s.task_id = optional_of<std::string>(j, "taskId");
  s.task_title = optional_of<std::string>(j, "taskTitle");
  s.task_kind = optional_of<std::string>(j, "taskKind");
  s.waiting_on = optional_of<std::string>(j, "waitingOn");
  s.blocker = optional_of<std::string>(j, "blocker");
  s.next_action_hint = optional_of<std::string>(j, "nextActionHint");
  s.category = optional_of<std::string>(j, "category");
  s.git_conflicts = optional_of<std::uint32_t>(j, "gitConflicts");
  s.git_deletions = optional_of<std::uint32_t>(j, "gitDeletions");
  s.git_config_changes = optional_of<std::uint32_t>(j, "gitConfigChanges");
  return s;
}

std::vector<ProviderSnapshot> readings_of(const Json& list) {
  std::vector<ProviderSnapshot> out;
  for (const auto& j : list) out.push_back(reading_of(j));
  return out;
}

void expect_score(const monitor::ActivityScore& got, const Json& want) {
  EXPECT_EQ(got.score, static_cast<float>(want.at("score").get<double>()));
  EXPECT_EQ(monitor::serialised_name(got.movement), want.at("movement").get<std::string>());
}

// The score after the readings have stood for `seconds` from the first pass on.
monitor::ActivityScore score_after(const std::vector<ProviderSnapshot>& readings, std::uint64_t seconds) {
  monitor::ActivityTracker tracker;
  const monitor::MonotonicTime start{};
  tracker.update(readings, start);
  return tracker.update(readings, start + std::chrono::seconds(seconds));
}

TEST(SharedRules, ScoreOfAStreak) {
  // The table outlives the loop: a range over a part of a temporary would read freed memory.
  const Json activity = table("activity.json");
  for (const auto& c : activity.at("streaks")) {
    SCOPED_TRACE(c.dump());
    expect_score(monitor::score_for_streak(c.at("seconds"), c.at("busy")), c);
  }
}

TEST(SharedRules, ScoreOfTheReadingsLeft) {
  const Json activity = table("activity.json");
  for (const auto& c : activity.at("kept")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto all = readings_of(c.at("readings"));
    std::vector<ProviderSnapshot> kept;
    for (const auto& k : c.at("kept")) kept.push_back(all.at(k.get<std::size_t>()));
    expect_score(score_after(all, c.at("seconds")), c.at("core"));
    expect_score(score_after(kept, c.at("seconds")), c.at("left"));
  }
}

// The keys of a task the pages' rules read; a case lists those that are set (0 files is unset).
const char* const kTaskKeys[] = {"tool",      "name",    "status",     "description",    "filesAffected", "errorMessage",
                                 "waitingOn", "blocker", "title",      "nextActionHint", "taskId"};

Json set_keys(const Json& task) {
  Json out = Json::object();
  for (const char* key : kTaskKeys) {
    if (!task.contains(key) || task.at(key).is_null() || task.at(key) == 0) continue;
    out[key] = task.at(key);
  }
  return out;
}

TEST(SharedRules, WorkflowAndSummary) {
  const Json workflow = table("workflow.json");
  for (const auto& c : workflow.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto readings = readings_of(c.at("providers"));
    const auto tasks = monitor::tasks_from_snapshots(readings);
    // The tasks the pages are given are the ones the core makes of these readings.
    Json made = Json::array();
    for (const auto& t : tasks) made.push_back(set_keys(Json::parse(monitor::to_json(t).dump())));
    EXPECT_EQ(made, c.at("tasks"));

    const auto out = monitor::compute_workflow(readings, tasks, c.at("score").get<float>(), c.at("now"));
    const Json& want = c.at("expected");
    EXPECT_EQ(monitor::serialised_name(out.state), want.at("workflowState").get<std::string>());
    EXPECT_EQ(out.confidence, want.at("workflowConfidence").get<int>());
    EXPECT_EQ(out.workflow_message, want.at("workflowMessage").get<std::string>());
    EXPECT_EQ(out.next_action, want.at("nextAction").get<std::string>());
    EXPECT_EQ(monitor::reminder_needed(out.state), want.at("reminderNeeded").get<bool>());
    EXPECT_EQ(monitor::build_developer_summary(tasks, readings), want.at("developerSummary").get<std::string>());
    Json risks = Json::array();
    for (const auto& r : out.risk_items) risks.push_back({{"level", r.level}, {"title", r.title}, {"detail", r.detail}});
    EXPECT_EQ(risks, want.at("risks"));
    Json focus = out.focus_task ? Json{{"title", out.focus_task->title}, {"detail", out.focus_task->detail}} : Json(nullptr);
    EXPECT_EQ(focus, want.at("focus"));
  }
}

}  // namespace
