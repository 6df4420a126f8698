// The "monitor-update" record tree as the pages read it: key order, null against left-out keys,
// number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitor/score.h"
#include "monitor/update_json.h"
#include "monitor/workflow.h"

namespace {

using namespace monitor;

// Fixes the exact text of the update records by comparing dumped JSON with golden strings, first
// for single records, then for a whole update. Further tests cover the values where the text could
// go wrong: floats, broken UTF-8 and the names of enumerations. The snapshot built here has its
// optional members filled and serves both the key order test and the copy test, so a changed value
// has to be changed there too. A new key in a record breaks the golden strings by design, since
// they compare the whole text.
ProviderSnapshot full_snapshot() {
  ProviderSnapshot s;
  s.provider_id = "claude-code";
  s.provider_name = "Claude Code";
  s.activity = ActivityLevel::ActiveHigh;
  // The largest 64-bit value: a detour through a signed integer or a double would change its
  // digits.
  s.last_active_ts = 18446744073709551615ull;
  // The largest unsigned 32-bit value, which would turn negative as a signed one.
  s.lines_added = 4294967295u;
  s.files_changed = 3;
  s.model_name = "opus";
  s.task_status = TaskStatus::Waiting;
  s.task_description = "改配置";
  s.error_message = "boom \"quoted\"";
  s.active_session_count = 2;
  s.is_fallback = true;
  s.task_id = "t1";
  s.task_title = "Title";
  s.task_kind = "process_activity";
  s.workflow_id = "w1";
  s.workflow_title = "WF";
  s.waiting_on = "you";
  s.blocker = "lock";
  s.next_action_hint = "reply";
  // The second hint has no kind, and its object must leave the key out instead of writing null.
  s.action_hints = std::vector<ActionHint>{{"Open", "open"}, {"Later", std::nullopt}};
  return s;
}

TEST(MonitorRecords, FullSnapshotWritesEveryKeyInOrder) {
  EXPECT_EQ(to_json(full_snapshot()).dump(),
            R"({"providerId":"claude-code","providerName":"Claude Code","activity":"active_high",)"
            R"("lastActiveTs":18446744073709551615,"linesAdded":4294967295,"filesChanged":3,"modelName":"opus",)"
            R"("taskStatus":"waiting","taskDescription":"改配置","errorMessage":"boom \"quoted\"",)"
            R"("activeSessionCount":2,"isFallback":true,"taskId":"t1","taskTitle":"Title",)"
            R"("taskKind":"process_activity","workflowId":"w1","workflowTitle":"WF","waitingOn":"you",)"
            R"("blocker":"lock","nextActionHint":"reply",)"
            R"("actionHints":[{"label":"Open","kind":"open"},{"label":"Later"}]})");
}

// Two sorts of absence meet here. The older fields up to errorMessage are written as null when
// unset, while the keys after activeSessionCount vanish, isFallback among them when it is left at
// its default.
TEST(MonitorRecords, BareSnapshotWritesNullsAndLeavesTaskKeysOut) {
  ProviderSnapshot s;
  s.provider_id = "x";
  s.provider_name = "X";
  EXPECT_EQ(to_json(s).dump(),
            R"({"providerId":"x","providerName":"X","activity":"inactive","lastActiveTs":null,)"
            R"("linesAdded":null,"filesChanged":null,"modelName":null,"taskStatus":null,)"
            R"("taskDescription":null,"errorMessage":null,"activeSessionCount":0})");
}

TEST(MonitorRecords, EmptyHintListIsWrittenWhenPresent) {
  ProviderSnapshot s;
  // An engaged optional holding an empty vector is not the same as an unset one: the first gives
  // [], the second no key.
  s.action_hints = std::vector<ActionHint>{};
  EXPECT_EQ(to_json(s).at("actionHints").dump(), "[]");
}

TEST(MonitorRecords, TaskItemProgressIsNullAndOptionalKeysFollowTheCounters) {
  TaskItem t;
  t.tool = "a";
  t.name = "A";
  t.status = "thinking";
  t.active_sessions = 1;
  t.task_title = "T";
  t.next_action_hint = "go";
  EXPECT_EQ(to_json(t).dump(),
            R"({"tool":"a","name":"A","status":"thinking","description":null,"progress":null,)"
            R"("filesAffected":0,"activeSessions":1,"modelName":null,"errorMessage":null,"title":"T",)"
            R"("nextActionHint":"go"})");
}

TEST(MonitorRecords, FocusRiskAndSourceStateKeyOrder) {
  // These records are filled by position. Many neighbouring members take the same kind of text, so
  // swapping two of them in the struct would still compile and only show up here as values under
  // the wrong keys.
  FocusTask f{"t", "d", "src", "error", "id", std::nullopt, std::nullopt, "b", std::nullopt};
  EXPECT_EQ(to_json(f).dump(), R"({"title":"t","detail":"d","source":"src","status":"error","taskId":"id","blocker":"b"})");
  RiskItem r{"high", "t", "d", "s", std::nullopt, "w", "h"};
  EXPECT_EQ(to_json(r).dump(), R"({"level":"high","title":"t","detail":"d","source":"s","workflowId":"w","actionHint":"h"})");
  SourceState st{"id", "Name", "idle", 2, 1, "msg"};
  EXPECT_EQ(to_json(st).dump(),
            R"({"sourceId":"id","sourceName":"Name","state":"idle","expectedAdapters":2,"respondingAdapters":1,"message":"msg"})");
}

TEST(MonitorRecords, GoldenFullUpdate) {
  MonitorUpdate u;
  ProviderSnapshot plain;
  plain.provider_id = "git-status";
  plain.provider_name = "Git Status";
  plain.activity = ActivityLevel::ActiveLow;
  // Zero is a reading and must be written as 0; only an unset count becomes null.
  plain.files_changed = 0;
  u.providers = {plain};
  u.score = 48.6f;
  u.movement = "walk";
  u.active_provider_count = 1;
  u.timestamp = 1700000000123;
  TaskItem t;
  t.tool = "git-status";
  t.name = "Git Status";
  t.status = "idle";
  u.active_tasks = {t};
  u.workflow_state = "working";
  u.workflow_message = "工作流还在推进，我继续替你盯着。";
  u.developer_summary = "暂无开发信号";
  u.reminder_needed = false;
  u.next_action = "现在先别频繁切任务，等这一轮信号收束。";
  u.workflow_confidence = 68;
  u.monitor_health.level = "ok";
  u.monitor_health.message = "1 个监控源健康，其中 1 个当前有活跃信号。";
  u.monitor_health.expected_sources = 1;
  u.monitor_health.loaded_sources = 1;
  u.monitor_health.responding_sources = 1;
  u.monitor_health.expected_adapters = 1;
  u.monitor_health.responding_adapters = 1;
  u.monitor_health.successful_adapters = 1;
  u.monitor_health.source_states = {{"git", "Git", "active", 1, 1, "这个监控源健康，且当前有活跃信号。"}};

  // Covers nesting as well: the unset focus task stays as null and the empty risk list as [],
  // while the optional keys of the provider and the task are left out, just as when those records
  // are written alone.
  EXPECT_EQ(to_json_text(u),
            R"({"providers":[{"providerId":"git-status","providerName":"Git Status","activity":"active_low",)"
            R"("lastActiveTs":null,"linesAdded":null,"filesChanged":0,"modelName":null,"taskStatus":null,)"
            R"("taskDescription":null,"errorMessage":null,"activeSessionCount":0}],)"
            R"("score":48.6,"movement":"walk","activeProviderCount":1,"timestamp":1700000000123,)"
            R"("activeTasks":[{"tool":"git-status","name":"Git Status","status":"idle","description":null,)"
            R"("progress":null,"filesAffected":0,"activeSessions":0,"modelName":null,"errorMessage":null}],)"
            R"("workflowState":"working","workflowMessage":"工作流还在推进，我继续替你盯着。",)"
            R"("developerSummary":"暂无开发信号","reminderNeeded":false,"focusTask":null,)"
            R"("nextAction":"现在先别频繁切任务，等这一轮信号收束。","riskItems":[],"workflowConfidence":68,)"
            R"("monitorHealth":{"level":"ok","message":"1 个监控源健康，其中 1 个当前有活跃信号。",)"
            R"("expectedSources":1,"loadedSources":1,"skippedSources":0,"respondingSources":1,)"
            R"("degradedSources":0,"unavailableSources":0,"expectedAdapters":1,"respondingAdapters":1,)"
            R"("successfulAdapters":1,"sourceStates":[{"sourceId":"git","sourceName":"Git","state":"active",)"
            R"("expectedAdapters":1,"respondingAdapters":1,"message":"这个监控源健康，且当前有活跃信号。"}]}})");
}

TEST(MonitorRecords, EmptyListsAndAbsentValues) {
  MonitorUpdate u;
  // at() fails on a missing key, so each check below also proves that the key is present in an
  // otherwise empty update.
  const Json j = to_json(u);
  EXPECT_EQ(j.at("providers").dump(), "[]");
  EXPECT_EQ(j.at("activeTasks").dump(), "[]");
  EXPECT_EQ(j.at("riskItems").dump(), "[]");
  EXPECT_TRUE(j.at("focusTask").is_null());
  EXPECT_TRUE(j.at("nextAction").is_null());
  EXPECT_EQ(j.at("monitorHealth").at("sourceStates").dump(), "[]");
}

TEST(MonitorRecords, FloatForms) {
  struct Case {
    float value;
    const char* text;
  };
  // Floats are written with the shortest digits that identify the float. Widened to double, 48.6f
  // would print as 48.599998474121094. Whole values keep ".0", exponents have at least two digits,
  // and NaN and the infinities become null because JSON has no number for them.
  const Case cases[] = {
      {0.0f, "0.0"},   {25.0f, "25.0"},   {48.6f, "48.6"},   {73.8f, "73.8"},
      {100.0f, "100.0"}, {0.1f, "0.1"}, {1e-7f, "1e-07"}, {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_json(c.value).dump(), c.text) << c.value;
    // The same value goes through the whole record too, so the score cannot bypass the float form.
    MonitorUpdate u;
    u.score = c.value;
    EXPECT_EQ(to_json(u).at("score").dump(), c.text);
  }
}

TEST(MonitorRecords, InvalidUtf8IsReplacedNotFatal) {
  MonitorUpdate u;
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // The byte 0xFF never occurs in valid UTF-8.
  u.developer_summary = std::string("a\xff") + "b";
  const std::string text = to_json_text(u);
  // EF BF BD is U+FFFD, the replacement character. The letters on both sides survive, so only the
  // bad byte is replaced.
  EXPECT_NE(text.find("\"developerSummary\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);
}

TEST(MonitorRecords, EnumerationNames) {
  const std::pair<ActivityLevel, std::pair<const char*, const char*>> levels[] = {
      {ActivityLevel::Inactive, {"inactive", "Inactive"}},
      {ActivityLevel::ActiveLow, {"active_low", "ActiveLow"}},
      {ActivityLevel::ActiveMedium, {"active_medium", "ActiveMedium"}},
      {ActivityLevel::ActiveHigh, {"active_high", "ActiveHigh"}},
  };
  for (const auto& [level, names] : levels) {
    EXPECT_EQ(serialised_name(level), names.first);
    EXPECT_EQ(display_name(level), names.second);
    // Serialised names must lead back to the same level; the display form, tried after the loop,
    // is refused, so the parser respects case.
    EXPECT_EQ(activity_level_from_serialised(names.first), level);
  }
  EXPECT_EQ(activity_level_from_serialised("Inactive"), std::nullopt);
  // Levels are compared by order, so the enumerators have to stay sorted from least to most
  // active.
  EXPECT_LT(ActivityLevel::ActiveLow, ActivityLevel::ActiveMedium);

  const char* statuses[] = {"idle", "thinking", "generating", "running", "waiting", "error", "completed"};
  const char* displays[] = {"Idle", "Thinking", "Generating", "Running", "Waiting", "Error", "Completed"};
  // The index is cast to the enumeration, which ties the tables to the numeric order of the
  // enumerators: 4 must be Waiting. Inserting or moving one breaks the test, but one appended at
  // the end goes unnoticed until the tables and the bound grow.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(serialised_name(static_cast<TaskStatus>(i)), statuses[i]);
    EXPECT_EQ(display_name(static_cast<TaskStatus>(i)), displays[i]);
    EXPECT_EQ(task_status_from_serialised(statuses[i]), static_cast<TaskStatus>(i));
  }
  const char* states[] = {"idle", "working", "waiting_input", "blocked", "multi_tool", "review"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(serialised_name(static_cast<WorkflowState>(i)), states[i]);
  // This one runs from fastest to slowest, so value 0 is sprint and idle comes last, unlike the
  // tables above.
  const char* movements[] = {"sprint", "run", "walk", "idle"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(serialised_name(static_cast<Movement>(i)), movements[i]);
}

TEST(MonitorRecords, CopiesAreDeep) {
  ProviderSnapshot a = full_snapshot();
  ProviderSnapshot b = a;
  // Changes a string inside the optional vector, the deepest level of the record. If copies shared
  // that list, the label in the first snapshot would change with it.
  b.action_hints->at(0).label = "changed";
  b.provider_name += "!";
  EXPECT_EQ(a.action_hints->at(0).label, "Open");
  EXPECT_EQ(a.provider_name, "Claude Code");
}

}  // namespace
