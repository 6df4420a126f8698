// Readings of one turn of the real tools, phase by phase, through the descriptions that ship: the
// lines are those Claude Code 2.1.349 and Codex CLI 0.177.3 wrote (long texts cut), dated back
// from the test's clock. Beside them the hook log's own rules, and the description keys that say
// where a tool writes its state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/provider_config.h"
#include "monitor/snapshot.h"
#include "provider_test_env.h"
#include "support/adapter_fixtures.h"
#include "support/fake_clock.h"
#include "support/tool_turns.h"

namespace {

using namespace tool_turns;


// Claude Code --------------------------------------------------------------------------------

class ClaudeCodeTurn : public ::testing::TestWithParam<Phase> {};

TEST_P(ClaudeCodeTurn, ReadsEachPhase) {
  const Phase& p = GetParam();
  ToolFiles run;
  if (!p.files.log.empty())
    run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", p.files.log, p.files.log_age);
  if (!p.files.session.empty()) run.write(run.home / ".claude/sessions/2701.json", p.files.session, p.files.session_age);
  // Not JSON; it lies beside the session file and must not be read.
  fixtures::write_file(run.home / ".claude/sessions/2701.4f2a.key", "k");
  expect_phase(p, run.poll(shipped("claude-code.toml"), ".claude/projects"), run.clock.ms());
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ClaudeCodeTurn,
    ::testing::Values(
        // Open, no prompt yet: only the session file, at rest; no task of its own.
        Phase{"idle_before_prompt", {{}, {claude_session("idle", 4s)}, 0ms, 4s}, std::nullopt, ActivityLevel::Inactive, 4s},
        // The untimed bookkeeping lines after the request say nothing; the prompt is the reading,
        // as fresh as the file.
        Phase{"busy_streaming", {claude_turn_start(), {claude_session("busy", 20050ms)}, 19s, 20050ms}, TaskStatus::Thinking,
              ActivityLevel::ActiveMedium, 19s},
        // Nothing is written to the transcript at the prompt: the session file says it.
        Phase{"waiting_at_permission_prompt",
              {claude_at_prompt(), {claude_session("waiting", 11s, R"(,"waitingFor":"permission prompt")")}, 11990ms, 11s},
              TaskStatus::Waiting, ActivityLevel::ActiveMedium, 11s, std::string("等待用户批准或确认")},
        Phase{"busy_after_approval", {claude_after_approval(), {claude_session("busy", 6010ms)}, 5800ms, 6010ms},
              TaskStatus::Thinking, ActivityLevel::ActiveHigh, 5800ms},
        Phase{"busy_after_approval_behind_a_long_line",
              {claude_after_approval_behind_snapshot(), {claude_session("busy", 6010ms)}, 5800ms, 6010ms},
              TaskStatus::Thinking, ActivityLevel::ActiveHigh, 6010ms},
        // With no session file the tail's newest line stays the reading: it says nothing.
        Phase{"long_line_without_session_file", {claude_after_approval_behind_snapshot(), {}, 5800ms, 0ms}, std::nullopt,
              ActivityLevel::ActiveHigh, 5800ms},
        // The turn's end, whichever of the two files the tool wrote last.
        Phase{"done_session_written_last", {claude_done(), {claude_session("idle", 1s)}, 1100ms, 1s}, TaskStatus::Completed,
              ActivityLevel::Inactive, 1100ms},
        Phase{"done_transcript_written_last", {claude_done(), {claude_session("idle", 1150ms)}, 1100ms, 1150ms},
              TaskStatus::Completed, ActivityLevel::Inactive, 1100ms},
        Phase{"done_without_session_file", {claude_done(), {}, 1100ms, 0ms}, TaskStatus::Completed, ActivityLevel::Inactive,
              1100ms},
        // Interrupted: no turn_duration, the session at rest: simply idle.
        Phase{"interrupted", {claude_at_prompt(), {claude_session("idle", 3s)}, 11990ms, 3s}, std::nullopt,
              ActivityLevel::Inactive, 3s}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex CLI -----------------------------------------------------------------------------------

class CodexCliTurn : public ::testing::TestWithParam<Phase> {};

TEST_P(CodexCliTurn, ReadsEachPhase) {
  const Phase& p = GetParam();
  ToolFiles run;
  run.write(run.home / ".codex/sessions/2026/12/17/rollout-2026-12-17T01-58-11-019b.jsonl", p.files.log, p.files.log_age);
  expect_phase(p, run.poll(shipped("codex-cli.toml"), ".codex/sessions"), run.clock.ms());
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, CodexCliTurn,
    ::testing::Values(
        Phase{"busy_after_prompt", {codex_started(), {}, 29440ms, 0ms}, TaskStatus::Thinking, ActivityLevel::ActiveMedium,
              29440ms},
        // The escalation stays the last word but for the record of tokens after it.
        Phase{"waiting_for_approval", {codex_at_prompt(kEscalated), {}, 21100ms, 0ms}, TaskStatus::Waiting,
              ActivityLevel::ActiveMedium, 21100ms, std::string("等待用户批准或确认")},
        // A command the sandbox allows does not ask.
        Phase{"command_inside_the_sandbox", {codex_at_prompt(R"({"cmd":"ls"})"), {}, 21100ms, 0ms}, TaskStatus::Thinking,
              ActivityLevel::ActiveMedium, 21100ms},
        Phase{"busy_after_approval", {codex_after_approval(), {}, 9440ms, 0ms}, TaskStatus::Thinking,
              ActivityLevel::ActiveHigh, 9440ms},
        Phase{"done", {codex_done(), {}, 2100ms, 0ms}, TaskStatus::Completed, ActivityLevel::Inactive, 2100ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook log: the built-in reading, with the turn's end as the reading ------------------------

class HookLogTurn : public ::testing::TestWithParam<Phase> {};

TEST_P(HookLogTurn, Reads) {
  const Phase& p = GetParam();
  ToolFiles run;
  run.write(run.home / "hooks/events.jsonl", p.files.log, 0ms);
  expect_phase(p, run.poll(hook_log_config(), "hooks"), run.clock.ms());
}

INSTANTIATE_TEST_SUITE_P(
    BuiltIn, HookLogTurn,
    ::testing::Values(
        // A strong event before the stop no longer outweighs it.
        Phase{"stop_after_tool_use",
              {{hook("UserPromptSubmit", 50s), hook("PreToolUse", 30s, R"(,"tool_name":"Bash")"),
                hook("PostToolUse", 20s, R"(,"tool_name":"Bash")"), hook("Stop", 2s)}},
              TaskStatus::Completed,
              ActivityLevel::Inactive,
              2s},
        Phase{"session_end", {{hook("UserPromptSubmit", 50s), hook("SessionEnd", 1s)}}, TaskStatus::Completed,
              ActivityLevel::Inactive, 1s},
        // A subagent's stop and a tool's own completion stay weak.
        Phase{"subagent_stop",
              {{hook("UserPromptSubmit", 50s), hook("PreToolUse", 30s, R"(,"tool_name":"Task")"), hook("SubagentStop", 2s)}},
              TaskStatus::Running,
              ActivityLevel::ActiveHigh,
              2s},
        Phase{"tool_completed",
              {{hook("PreToolUse", 30s, R"(,"tool_name":"Bash")"),
                hook("PostToolUse", 4s, R"(,"tool_name":"Bash","details":{"status":"completed"})")}},
              TaskStatus::Running,
              ActivityLevel::ActiveHigh,
              4s},
        Phase{"new_turn_after_stop", {{hook("Stop", 40s), hook("UserPromptSubmit", 5s)}}, TaskStatus::Thinking,
              ActivityLevel::ActiveHigh, 5s},
        Phase{"waiting_then_stop", {{hook("PermissionRequest", 30s), hook("Stop", 3s)}}, TaskStatus::Completed,
              ActivityLevel::Inactive, 3s},
        // A long answer: newer weak lines keep the prompt's reading fresh.
        Phase{"long_answer",
              {{hook("UserPromptSubmit", 80s), hook("assistant", 40s), hook("assistant", 20s), hook("assistant", 2s)}},
              TaskStatus::Thinking,
              ActivityLevel::ActiveHigh,
              2s},
        // The search never reaches back over a turn's end.
        Phase{"answer_after_an_ended_turn",
              {{hook("UserPromptSubmit", 80s), hook("Stop", 60s), hook("assistant", 2s, R"(,"text":"more")")}},
              TaskStatus::Generating,
              ActivityLevel::ActiveHigh,
              2s}),
    [](const auto& info) { return std::string(info.param.name); });

// The description keys ------------------------------------------------------------------------

const char* kHead = "[meta]\nid = \"t\"\nname = \"T\"\ncategory = \"ai_cli\"\n[detect]\nadapter = \"jsonl\"\n[activity]\nadapter = \"jsonl\"\n";

TEST(JsonlDescriptionKeys, DecodeInTheTableFormOnly) {
  // Without the new keys a description reads as before.
  auto old = monitor::parse_provider_config(std::string(kHead) + "jsonl = { file_pattern = \"*.jsonl\", timestamp_field = \"ts\" }\n");
  ASSERT_TRUE(old.has_value()) << old.error();
  EXPECT_EQ(old->activity.jsonl, (monitor::JsonlActivityConfig{"*.jsonl", "ts"}));

  auto full = monitor::parse_provider_config(std::string(kHead) + R"([activity.jsonl]
file_pattern = "*.jsonl"
timestamp_field = "ts"
extra_file_patterns = ["../state/*.json"]
type_fields = ["payload.type", "type"]
status_fields = ["status"]
time_fields = ["updatedAt"]
waiting_words = ["waiting"]
completed_words = ["turn_end", "done"]
idle_words = ["idle"]
busy_words = []
error_words = ["gave_up"]
running_words = ["tool"]
thinking_words = ["prompt"]
error_fields = ["isApiErrorMessage"]
error_text_fields = ["message.content.0.text"]
session_fields = ["sessionId"]
folder_fields = ["cwd"]
pid_fields = ["pid"]
compact_json = true
busy_hold_seconds = 330
command_names = ["bash"]
unknown_key = 1
)");
  ASSERT_TRUE(full.has_value()) << full.error();
  const auto& j = *full->activity.jsonl;
  using List = std::vector<std::string>;
  EXPECT_EQ(j.extra_file_patterns, (List{"../state/*.json"}));
  EXPECT_EQ(j.type_fields, (List{"payload.type", "type"}));
  EXPECT_EQ(j.status_fields, (List{"status"}));
  EXPECT_EQ(j.time_fields, (List{"updatedAt"}));
  EXPECT_EQ(j.waiting_words, (List{"waiting"}));
  EXPECT_EQ(j.completed_words, (List{"turn_end", "done"}));
  EXPECT_EQ(j.idle_words, (List{"idle"}));
  EXPECT_EQ(j.busy_words, List{});
  EXPECT_EQ(j.error_words, (List{"gave_up"}));
  EXPECT_EQ(j.running_words, (List{"tool"}));
  EXPECT_EQ(j.thinking_words, (List{"prompt"}));
  EXPECT_EQ(j.error_fields, (List{"isApiErrorMessage"}));
  EXPECT_EQ(j.error_text_fields, (List{"message.content.0.text"}));
  EXPECT_EQ(j.session_fields, (List{"sessionId"}));
  EXPECT_EQ(j.folder_fields, (List{"cwd"}));
  EXPECT_EQ(j.pid_fields, (List{"pid"}));
  EXPECT_EQ(j.compact_json, true);
  EXPECT_EQ(j.busy_hold_seconds, 330u);
  EXPECT_EQ(j.command_names, (List{"bash"}));

  struct Case {
    const char* jsonl;
    const char* error;  // the end of the message; empty: decodes
  };
  const Case cases[] = {
      {"jsonl = [\"*.jsonl\", \"ts\"]", ""},
      // Elements past the two positions are ignored as before: the new keys have no position.
      {"jsonl = [\"*.jsonl\", \"ts\", [\"x\"], 5]", ""},
      {"jsonl = [\"*.jsonl\"]", "invalid length 1, expected struct JsonlActivityConfig with 2 elements"},
      {"jsonl = { file_pattern = \"p\", timestamp_field = \"t\", waiting_words = \"waiting\" }",
       "invalid type: string \"waiting\", expected a sequence"},
      {"jsonl = { file_pattern = \"p\", timestamp_field = \"t\", time_fields = [1] }", "invalid type: integer `1`, expected a string"},
      {"jsonl = { waiting_words = [] }", "missing field `file_pattern`"},
      {"jsonl = { file_pattern = \"p\", timestamp_field = \"t\", compact_json = \"yes\" }",
       "invalid type: string \"yes\", expected a boolean"},
      {"jsonl = { file_pattern = \"p\", timestamp_field = \"t\", busy_hold_seconds = -1 }",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = monitor::parse_provider_config(std::string(kHead) + c.jsonl + "\n");
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r.has_value()) << c.jsonl << ": " << r.error();
      EXPECT_EQ(r->activity.jsonl, (monitor::JsonlActivityConfig{"*.jsonl", "ts"})) << c.jsonl;
    } else {
      ASSERT_FALSE(r.has_value()) << c.jsonl;
      EXPECT_TRUE(r.error().ends_with(c.error)) << c.jsonl << ": " << r.error();
    }
  }
}

// The words of a description, one event at a time.
TEST(JsonlDescriptionKeys, WordsAndPathsClassify) {
  monitor::EventFormat f;
  f.type_paths = {"payload.type", "type"};
  f.status_paths = {"state.now"};
  f.time_paths = {"at.ms", "timestamp"};
  f.waiting_words = {"asks"};
  f.completed_words = {"turn_over"};
  f.idle_words = {"resting"};
  f.busy_words = {"working"};
  struct Case {
    const char* event;
    std::optional<TaskStatus> status;
    bool turn_end, rest;
    std::optional<std::uint64_t> ms;
  };
  const Case cases[] = {
      {R"({"payload":{"type":"asks_user"},"at":{"ms":7}})", TaskStatus::Waiting, false, false, 7},
      {R"({"type":"turn_over","timestamp":"1970-01-01T00:00:01Z"})", TaskStatus::Completed, true, false, 1000},
      {R"({"state":{"now":"resting"},"at":{"ms":"x"},"timestamp":9})", std::nullopt, false, true, 9},
      {R"({"state":{"now":"working"}})", TaskStatus::Thinking, false, false, std::nullopt},
      // Waiting comes first when one event says two things.
      {R"({"type":"working","state":{"now":"asks"}})", TaskStatus::Waiting, false, false, std::nullopt},
      // Its words take the place of the built-in event names: a stop of its own kind is not one.
      {R"({"type":"Stop"})", std::nullopt, false, false, std::nullopt},
      {R"({"type":"PermissionRequest"})", std::nullopt, false, false, std::nullopt},
      // The roles and the status words of the built-in reading still hold.
      {R"({"message":{"role":"user"}})", TaskStatus::Thinking, false, false, std::nullopt},
      {R"({"state":{"now":"failed"}})", TaskStatus::Error, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto event = nlohmann::json::parse(c.event);
    // Unclassified events are not guessed busy from a tool's name once it names its words.
    const auto r = monitor::classify_event(event, "claude-code", f);
    EXPECT_EQ(r.task_status, c.status) << c.event;
    EXPECT_EQ(r.turn_end, c.turn_end) << c.event;
    EXPECT_EQ(r.rest, c.rest) << c.event;
    EXPECT_EQ(monitor::event_time_ms(event, f), c.ms) << c.event;
  }
  // Without words the built-in reading holds: the hook log's Stop ends the turn, a subagent's not.
  EXPECT_TRUE(monitor::classify_event(nlohmann::json::parse(R"({"type":"Stop"})"), "x").turn_end);
  EXPECT_FALSE(monitor::classify_event(nlohmann::json::parse(R"({"type":"SubagentStop"})"), "x").turn_end);
  EXPECT_EQ(monitor::classify_event(nlohmann::json::parse(R"({"kind":"x"})"), "claude-code").task_status,
            TaskStatus::Thinking);
}

TEST(JsonlDescriptionKeys, AFilePatternWithANulReadsNothing) {
  ToolFiles run;
  run.write(run.home / "logs/a", {hook("PreToolUse", 1s)}, 0ms);
  for (const std::string pattern : {std::string("a\0b", 3), std::string("a\0*", 3), std::string("a\0/**/*", 7)}) {
    ProviderConfig c = hook_log_config();
    c.activity.jsonl->file_pattern = pattern;
    EXPECT_FALSE(run.poll(c, "logs").has_value()) << pattern.size();
  }
  ProviderConfig c = hook_log_config();
  c.activity.jsonl->file_pattern = "a";
  EXPECT_TRUE(run.poll(c, "logs").has_value());
}

}  // namespace