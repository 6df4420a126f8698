// The real tools in the situations users meet every hour, through the descriptions that ship:
// several sessions at once, long commands and slow answers, the user's yes, Esc and API errors.
// The lines are those Claude Code 2.1.349 and Codex CLI 0.177.3 wrote; the processes are given
// by hand as the process table would list them.
#include <gtest/gtest.h>

#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/process_table.h"
#include "support/tool_turns.h"

namespace {

using namespace tool_turns;
using monitor::ProcessEntry;

const std::string kShopSid = "a1b2c3d4-0000-4000-8000-000000000001";
const std::string kBlogSid = "a1b2c3d4-0000-4000-8000-000000000002";

// The claude processes of two sessions, and a shell one of them runs.
// Each started from a shell (2700) in its terminal.
const ProcessEntry kClaudeShop{2701, 2700, "claude"};
const ProcessEntry kClaudeBlog{2702, 2700, "claude"};
const ProcessEntry kCodexUi{400, 399, "codex"};  // under its node launcher

struct ClaudeSession {
  std::string sid, folder;
  int pid;
  std::vector<Line> transcript;
  std::chrono::milliseconds transcript_age;
  Line state;  // the live session file's one line
};

void write_claude(ToolFiles& run, const ClaudeSession& s) {
  run.write(run.home / (".claude/projects/-tmp-rt-" + s.sid.substr(0, 8)) / (s.sid + ".jsonl"),
            as_session(s.transcript, s.sid, s.folder), s.transcript_age);
  run.write(run.home / (".claude/sessions/" + std::to_string(s.pid) + ".json"), as_session({s.state}, s.sid, s.folder),
            s.state.ago);
}

std::optional<monitor::ProviderSnapshot> poll_claude(ToolFiles& run) {
  return run.poll(shipped("claude-code.toml"), ".claude/projects");
}

void write_rollout(ToolFiles& run, const std::string& name, const std::vector<Line>& lines,
                   std::chrono::milliseconds age, const std::string& folder = "/tmp/rt/proj") {
  run.write(run.home / ".codex/sessions/2026/12/17" / ("rollout-2026-12-17T01-58-11-" + name + ".jsonl"),
            as_session(lines, "", folder), age);
}

std::optional<monitor::ProviderSnapshot> poll_codex(ToolFiles& run) {
  return run.poll(shipped("codex-cli.toml"), ".codex/sessions");
}

// Several sessions -----------------------------------------------------------------------------

// Session "shop" waits at a permission prompt while "blog" works, then "blog" ends while "shop"
// still waits, and "shop" waits on past a minute.
TEST(SeveralSessions, ClaudeCodeShowsTheWaitingSessionWhateverTheOthersDo) {
  ToolFiles run;
  run.run_processes({kClaudeShop, kClaudeBlog});
  const auto waiting = [](std::chrono::milliseconds ago) {
    return claude_session("waiting", ago, R"(,"waitingFor":"permission prompt")", 2701);
  };
  write_claude(run, {kShopSid, "/tmp/rt/shop", 2701, claude_at_prompt(), 11990ms, waiting(11s)});
  write_claude(run, {kBlogSid, "/tmp/rt/blog", 2702, claude_after_approval(), 2s, claude_session("busy", 2s, "", 2702)});
  auto snap = poll_claude(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->task_description, "等待用户确认 · shop");
  EXPECT_EQ(snap->waiting_on, "等待用户批准或确认");
  EXPECT_EQ(snap->active_session_count, 2u);
  // The working session keeps the tool busy for the score.
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);

  write_claude(run, {kBlogSid, "/tmp/rt/blog", 2702, claude_done(), 1100ms, claude_session("idle", 1s, "", 2702)});
  snap = poll_claude(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->task_description, "等待用户确认 · shop");
  EXPECT_EQ(snap->active_session_count, 1u);

  // Still waiting after a minute: the tool is in use for as long as it waits.
  write_claude(run, {kShopSid, "/tmp/rt/shop", 2701, aged(claude_at_prompt(), 80s), 92s, waiting(90s)});
  snap = poll_claude(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveLow);
  EXPECT_EQ(snap->active_session_count, 1u);
  EXPECT_EQ(snap->last_active_ts, run.clock.ms() - 90'000);

  // Both at work: busy, both counted; done only when the last turn ended.
  write_claude(run, {kShopSid, "/tmp/rt/shop", 2701, claude_after_approval(), 3s, claude_session("busy", 3s, "", 2701)});
  write_claude(run, {kBlogSid, "/tmp/rt/blog", 2702, claude_turn_start(), 19s, claude_session("busy", 20s, "", 2702)});
  snap = poll_claude(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Thinking);
  EXPECT_EQ(snap->active_session_count, 2u);
  write_claude(run, {kShopSid, "/tmp/rt/shop", 2701, claude_done(), 1100ms, claude_session("idle", 1s, "", 2701)});
  EXPECT_EQ(poll_claude(run)->task_status, TaskStatus::Thinking);
  write_claude(run, {kBlogSid, "/tmp/rt/blog", 2702, claude_done(), 500ms, claude_session("idle", 400ms, "", 2702)});
  snap = poll_claude(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Completed);
  EXPECT_EQ(snap->active_session_count, 0u);
}

TEST(SeveralSessions, CodexCliShowsTheWaitingSessionWhateverTheOthersDo) {
  ToolFiles run;
  run.run_processes({kCodexUi});
  write_rollout(run, "019b-shop", codex_at_prompt(kEscalated), 21100ms, "/tmp/rt/shop");
  write_rollout(run, "019c-blog", codex_started(), 1s, "/tmp/rt/blog");
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->task_description, "等待用户确认 · shop");
  EXPECT_EQ(snap->active_session_count, 2u);

  write_rollout(run, "019c-blog", codex_done(), 500ms, "/tmp/rt/blog");
  snap = poll_codex(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->active_session_count, 1u);
}

TEST(SeveralSessions, TheHookLogTellsItsSessionsApart) {
  ToolFiles run;
  const auto line = [](const std::string& type, const std::string& sid, const std::string& folder,
                       std::chrono::milliseconds ago) {
    return Line{R"({"type":")" + type + R"(","timestamp":@MS,"session_id":")" + sid + R"(","tool_name":"Bash","folder":")" +
                    folder + R"("})",
                ago};
  };
  run.write(run.home / "hooks/events.jsonl",
            {line("UserPromptSubmit", "s1", "/home/jo/shop", 40s), line("PreToolUse", "s1", "/home/jo/shop", 30s),
             line("PermissionRequest", "s1", "/home/jo/shop", 29s), line("UserPromptSubmit", "s2", "/home/jo/blog", 20s),
             line("PreToolUse", "s2", "/home/jo/blog", 2s)},
            0ms);
  auto snap = run.poll(shipped("hooks/claude-code.toml"), "hooks");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->task_description, "等待用户确认 · shop");
  EXPECT_EQ(snap->active_session_count, 2u);
}

// A waiting state written in the same millisecond as the transcript's last line.
TEST(SeveralSessions, ATieGoesToTheLiveStateFile) {
  ToolFiles run;
  auto transcript = claude_at_prompt();
  transcript.back().ago = 4s;
  run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", transcript, 4s);
  run.write(run.home / ".claude/sessions/2701.json",
            {claude_session("waiting", 4s, R"(,"waitingFor":"permission prompt")")}, 4s);
  auto snap = poll_claude(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->task_description, "等待用户确认 · proj");
}

// Long work ------------------------------------------------------------------------------------

struct LongWork {
  const char* name;
  std::chrono::milliseconds since;  // how long ago the tool last wrote anything
  std::vector<ProcessEntry> processes;
  std::optional<TaskStatus> status;
  ActivityLevel activity;
};
void PrintTo(const LongWork& c, std::ostream* os) { *os << c.name; }

// Claude Code during an approved command, a silent model or its retries: the session file says
// busy from the moment the state began, and nothing more is written.
class ClaudeLongWork : public ::testing::TestWithParam<LongWork> {};

TEST_P(ClaudeLongWork, ReadsBusyWhileItsProcessRuns) {
  const LongWork& c = GetParam();
  ToolFiles run;
  if (!c.processes.empty()) run.run_processes(c.processes);
  const auto transcript = aged(claude_after_approval(), c.since);
  run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", transcript, c.since + 5800ms);
  run.write(run.home / ".claude/sessions/2701.json", {claude_session("busy", c.since)}, c.since);
  auto snap = poll_claude(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, c.status);
  EXPECT_EQ(snap->activity, c.activity);
  EXPECT_EQ(snap->active_session_count, c.status ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ClaudeLongWork,
    ::testing::Values(
        LongWork{"command_of_150_s", 150s, {kClaudeShop, {2790, 2701, "bash"}}, TaskStatus::Thinking, ActivityLevel::ActiveHigh},
        LongWork{"retrying_for_minutes", 176s, {kClaudeShop}, TaskStatus::Thinking, ActivityLevel::ActiveHigh},
        // Left behind, still busy, by a session that was killed: it says nothing any more.
        LongWork{"process_gone", 150s, {kClaudeBlog}, std::nullopt, ActivityLevel::Inactive},
        // With no process table to ask, a state over a minute old is no work, as before.
        LongWork{"no_process_table", 150s, {}, std::nullopt, ActivityLevel::Inactive}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex CLI writes nothing while an approved command runs (a poll line at most every 300 s) or
// while a slow model thinks; its turn is open and `codex` runs.
class CodexLongWork : public ::testing::TestWithParam<LongWork> {};

TEST_P(CodexLongWork, ReadsBusyWhileItsTurnIsOpen) {
  const LongWork& c = GetParam();
  ToolFiles run;
  if (!c.processes.empty()) run.run_processes(c.processes);
  auto lines = codex_after_approval();
  lines.push_back({R"({"timestamp":"@T","ordinal":15,"type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":"Process running with session ID 31"}})", 0ms});
  lines.push_back({R"({"timestamp":"@T","ordinal":16,"type":"response_item","payload":{"type":"function_call","name":"write_stdin","arguments":"{\"session_id\":31,\"chars\":\"\",\"yield_time_ms\":300000}","call_id":"call_2"}})", 0ms});
  write_rollout(run, "019b", aged(lines, c.since), c.since);
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, c.status);
  EXPECT_EQ(snap->activity, c.activity);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, CodexLongWork,
    ::testing::Values(
        LongWork{"polling_a_command", 150s, {kCodexUi}, TaskStatus::Thinking, ActivityLevel::ActiveMedium},
        LongWork{"command_still_running", 400s, {kCodexUi, {410, 400, "bash"}}, TaskStatus::Thinking,
                 ActivityLevel::ActiveMedium},
        // Longer than the polls can be silent, with no command under the tool: not work.
        LongWork{"silent_too_long", 400s, {kCodexUi}, std::nullopt, ActivityLevel::Inactive},
        // No codex running: the turn is over whatever its last line says.
        LongWork{"codex_gone", 150s, {kClaudeShop}, std::nullopt, ActivityLevel::Inactive}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexLongWork, ASilentModelReadsBusy) {
  ToolFiles run;
  run.run_processes({kCodexUi});
  // The prompt 90 s ago, nothing since.
  write_rollout(run, "019b", aged(codex_started(), 60s), 90s);
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Thinking);
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveMedium);
}

// The user's yes -------------------------------------------------------------------------------

struct Approval {
  const char* name;
  std::vector<ProcessEntry> processes;
  bool other_session_busy;
  std::optional<TaskStatus> status;
};
void PrintTo(const Approval& c, std::ostream* os) { *os << c.name; }

// Between the yes and the command's first output Codex writes nothing: the command's shell under
// `codex` is what shows the yes.
class CodexApproval : public ::testing::TestWithParam<Approval> {};

TEST_P(CodexApproval, TheCommandsShellEndsTheWait) {
  const Approval& c = GetParam();
  ToolFiles run;
  run.run_processes(c.processes);
  write_rollout(run, "019b", codex_at_prompt(kEscalated), 21100ms);
  if (c.other_session_busy) write_rollout(run, "019c", codex_started(), 1s, "/tmp/rt/blog");
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, c.status);
  if (c.status == TaskStatus::Running) {
    EXPECT_EQ(snap->task_description, "正在执行工具/命令");
    EXPECT_EQ(snap->waiting_on, std::nullopt);
    EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, CodexApproval,
    ::testing::Values(Approval{"approved", {kCodexUi, {410, 400, "bash"}}, false, TaskStatus::Running},
                      Approval{"still_asking", {kCodexUi}, false, TaskStatus::Waiting},
                      // A shell that is not the tool's, or a hook's sh, says nothing of the yes.
                      Approval{"someone_elses_shell", {kCodexUi, {411, 1, "bash"}}, false, TaskStatus::Waiting},
                      Approval{"a_hooks_sh", {kCodexUi, {412, 400, "sh"}}, false, TaskStatus::Waiting},
                      // With another session at work the shell may be that one's.
                      Approval{"other_session_at_work", {kCodexUi, {410, 400, "bash"}}, true, TaskStatus::Waiting}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HookApproval, TheCommandsShellEndsTheWait) {
  ToolFiles run;
  run.write(run.home / "hooks/events.jsonl",
            {hook("UserPromptSubmit", 20s), hook("PreToolUse", 10s, R"(,"tool_name":"Bash")"),
             hook("PermissionRequest", 9s, R"(,"tool_name":"Bash")")},
            0ms);
  run.run_processes({kClaudeShop});
  EXPECT_EQ(run.poll(shipped("hooks/claude-code.toml"), "hooks")->task_status, TaskStatus::Waiting);
  run.run_processes({kClaudeShop, {2790, 2701, "bash"}});
  EXPECT_EQ(run.poll(shipped("hooks/claude-code.toml"), "hooks")->task_status, TaskStatus::Running);
}

// Esc ----------------------------------------------------------------------------------------

TEST(Interrupts, EscEndsCodexsTurn) {
  ToolFiles run;
  run.run_processes({kCodexUi});
  auto lines = codex_started();
  lines.push_back({R"({"timestamp":"@T","ordinal":8,"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<turn_aborted>\nThe user interrupted the previous turn on purpose. Any running unified exec processes may still be running in the background.\n</turn_aborted>"}]}})", 1010ms});
  lines.push_back({R"({"timestamp":"@T","ordinal":9,"type":"event_msg","payload":{"type":"turn_aborted","turn_id":"019b-t1","reason":"interrupted","duration_ms":18200}})", 1s});
  write_rollout(run, "019b", lines, 1s);
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Completed);
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  EXPECT_EQ(snap->active_session_count, 0u);
}

// API errors the tool gives up on -------------------------------------------------------------

TEST(ApiErrors, ClaudeCodesErrorLineReadsError) {
  const std::string error_line =
      R"({"parentUuid":"6e18","isSidechain":false,"type":"assistant","uuid":"f00d","timestamp":"@T","message":{"id":"x","model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","type":"message","content":[{"type":"text","text":"API Error: 400 {\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":\"bad request\"}}"}]},"error":"unknown","isApiErrorMessage":true,)" +
      kCwd + "," + kSid + "}";
  for (const bool closed_as_usual : {false, true}) {
    ToolFiles run;
    run.run_processes({kClaudeShop});
    auto transcript = claude_turn_start();
    transcript.push_back({error_line, 2s});
    if (closed_as_usual)
      transcript.push_back({R"({"type":"system","subtype":"turn_duration","durationMs":900,"timestamp":"@T",)" + kSid + "}", 1900ms});
    run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", transcript, 1900ms);
    run.write(run.home / ".claude/sessions/2701.json", {claude_session("idle", 1500ms)}, 1500ms);
    auto snap = poll_claude(run);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->task_status, TaskStatus::Error) << closed_as_usual;
    EXPECT_EQ(snap->error_message,
              R"(API Error: 400 {"type":"error","error":{"type":"invalid_request_error","message":"bad request"}})");
    EXPECT_EQ(snap->blocker, snap->error_message);
    EXPECT_EQ(snap->active_session_count, 0u);
  }
}

TEST(ApiErrors, CodexsFailedTaskIsNoCompletedOne) {
  ToolFiles run;
  run.run_processes({kCodexUi});
  auto lines = codex_started();
  lines.push_back({R"({"timestamp":"@T","ordinal":8,"type":"event_msg","payload":{"type":"task_complete","last_agent_message":null,"error":{"message":"unexpected status 503 Service Unavailable: upstream down"}}})", 1s});
  write_rollout(run, "019b", lines, 1s);
  auto snap = poll_codex(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Error);
  EXPECT_EQ(snap->error_message, "unexpected status 503 Service Unavailable: upstream down");
  EXPECT_EQ(snap->active_session_count, 0u);

  // A task that completes as usual says "error": null.
  lines.back().text = R"({"timestamp":"@T","ordinal":8,"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"Done.","error":null}})";
  write_rollout(run, "019b", lines, 1s);
  EXPECT_EQ(poll_codex(run)->task_status, TaskStatus::Completed);
}

// How the model spaces its JSON -----------------------------------------------------------------

TEST(ToolArguments, TheEscalationIsFoundHoweverTheModelSpacesIt) {
  const std::string spaced[] = {
      R"({"cmd": "touch approved-by-user && ls", "sandbox_permissions": "require_escalated", "justification": "Creates a file."})",
      R"({ "cmd" : "ls",
  "sandbox_permissions" :	"require_escalated" })",
  };
  for (const auto& arguments : spaced) {
    ToolFiles run;
    write_rollout(run, "019b", codex_at_prompt(arguments), 21100ms);
    EXPECT_EQ(poll_codex(run)->task_status, TaskStatus::Waiting) << arguments;
  }
  ToolFiles run;
  write_rollout(run, "019b", codex_at_prompt(R"({"cmd": "ls", "sandbox_permissions": "use_default"})"), 21100ms);
  EXPECT_EQ(poll_codex(run)->task_status, TaskStatus::Thinking);
}

}  // namespace

namespace {

// Readings that let go: no error, wait or busy outlives its cause ---------------------------

const std::string kApiError =
    R"({"parentUuid":"6e18","isSidechain":false,"type":"assistant","uuid":"f00d","timestamp":"@T","message":{"id":"x","model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","type":"message","content":[{"type":"text","text":"API Error: 400 bad request"}]},"error":"unknown","isApiErrorMessage":true,)" +
    kCwd + "," + kSid + "}";
const std::string kNewSid = "5d0c7e11-0000-4000-8000-00000000000c";

std::vector<Line> claude_gave_up(std::chrono::milliseconds ago) {
  auto l = aged(claude_turn_start(), ago);
  l.push_back({kApiError, ago});
  return l;
}

struct AfterError {
  const char* name;
  std::chrono::milliseconds error_ago;
  std::optional<ClaudeSession> next;  // what the user did next, if anything
  std::optional<TaskStatus> status;
};
void PrintTo(const AfterError& c, std::ostream* os) { *os << c.name; }

class ClaudeErrorEnds : public ::testing::TestWithParam<AfterError> {};

// The abandoned session's transcript ends with the error; what came after decides.
TEST_P(ClaudeErrorEnds, WithItsCause) {
  const AfterError& c = GetParam();
  ToolFiles run;
  run.run_processes({kClaudeShop});
  run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", claude_gave_up(c.error_ago), c.error_ago);
  if (c.next) {
    write_claude(run, *c.next);
  } else {
    run.write(run.home / ".claude/sessions/2701.json", {claude_session("idle", c.error_ago)}, c.error_ago);
  }
  const auto snap = poll_claude(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, c.status);
  if (c.status != TaskStatus::Error) {
    EXPECT_EQ(snap->error_message, std::nullopt);
    EXPECT_EQ(snap->blocker, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ClaudeErrorEnds,
    ::testing::Values(
        AfterError{"stands_at_the_prompt", 3min, std::nullopt, TaskStatus::Error},
        AfterError{"stands_ten_minutes", 600s, std::nullopt, TaskStatus::Error},
        AfterError{"not_longer", 601s, std::nullopt, std::nullopt},
        // /clear: the same process's session file names a new session, at rest.
        AfterError{"cleared", 3min, ClaudeSession{kNewSid, "/tmp/rt/proj", 2701, {}, 0ms, claude_session("idle", 20s)},
                   std::nullopt},
        // /clear, then a turn that asked, was approved and ended.
        AfterError{"cleared_then_a_good_turn", 3min,
                   ClaudeSession{kNewSid, "/tmp/rt/proj", 2701, claude_done(), 1100ms, claude_session("idle", 1s)},
                   TaskStatus::Completed},
        // Another session in another folder: the error is still this one's.
        AfterError{"a_session_elsewhere", 3min,
                   ClaudeSession{kNewSid, "/tmp/rt/blog", 2702, claude_done(), 1100ms, claude_session("idle", 1s, "", 2702)},
                   TaskStatus::Error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClaudeErrorEnds, WithItsProcess) {
  ToolFiles run;
  run.run_processes({kClaudeShop});
  run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", claude_gave_up(30s), 30s);
  run.write(run.home / ".claude/sessions/2701.json", {claude_session("idle", 30s)}, 30s);
  EXPECT_EQ(run.poll_kept(shipped("claude-code.toml"), ".claude/projects")->task_status, TaskStatus::Error);
  // Quit (the session file goes) or killed (it stays): claude is gone either way.
  run.run_processes({{2790, 2700, "bash"}});
  EXPECT_EQ(run.poll_kept(shipped("claude-code.toml"), ".claude/projects")->task_status, std::nullopt);
}

TEST(CodexErrorEnds, WithTheNextSessionInItsFolder) {
  ToolFiles run;
  run.run_processes({kCodexUi});
  auto failed = aged(codex_started(), 60s);
  failed.push_back({R"({"timestamp":"@T","ordinal":8,"type":"event_msg","payload":{"type":"task_complete","last_agent_message":null,"error":{"message":"unexpected status 400 Bad Request"}}})", 60s});
  write_rollout(run, "019b-failed", failed, 60s);
  EXPECT_EQ(poll_codex(run)->task_status, TaskStatus::Error);
  write_rollout(run, "019c-next", codex_done(), 2100ms);
  const auto snap = poll_codex(run);
  EXPECT_EQ(snap->task_status, TaskStatus::Completed);
  EXPECT_EQ(snap->error_message, std::nullopt);
}

// A session file left behind: its pid counts only while it is a running process of the tool.
struct LeftBehind {
  const char* name;
  std::string pid;  // as the file writes it
  std::vector<ProcessEntry> processes;
  std::optional<TaskStatus> status;
};
void PrintTo(const LeftBehind& c, std::ostream* os) { *os << c.name; }

class ClaudeLeftBehind : public ::testing::TestWithParam<LeftBehind> {};

TEST_P(ClaudeLeftBehind, WaitsOnlyWhileItsOwnerRuns) {
  const LeftBehind& c = GetParam();
  ToolFiles run;
  if (!c.processes.empty()) run.run_processes(c.processes);
  run.write(run.home / ".claude/projects/-tmp-rt-proj/ea335bdc.jsonl", aged(claude_at_prompt(), 1h), 1h);
  Line state = claude_session("waiting", 1h, R"(,"waitingFor":"permission prompt")");
  state.text.replace(state.text.find("2701"), 4, c.pid);
  run.write(run.home / ".claude/sessions/2701.json", {state}, 1h);
  const auto snap = poll_claude(run);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, c.status);
  EXPECT_EQ(snap->active_session_count, c.status ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ClaudeLeftBehind,
    ::testing::Values(LeftBehind{"its_claude_runs", "2701", {kClaudeShop}, TaskStatus::Waiting},
                      LeftBehind{"pid_reused_by_another_program", "2701", {{2701, 2700, "python3"}}, std::nullopt},
                      LeftBehind{"pid_1", "1", {{1, std::nullopt, "systemd"}, kClaudeBlog}, std::nullopt},
                      LeftBehind{"pid_minus_1", "-1", {kClaudeShop}, std::nullopt},
                      LeftBehind{"pid_2_to_the_40", "1099511627776", {kClaudeShop}, std::nullopt},
                      LeftBehind{"pid_as_text", R"("2701")", {kClaudeShop}, std::nullopt},
                      // With no process table there is nothing to ask: a valid pid stands as before.
                      LeftBehind{"no_process_table", "2701", {}, TaskStatus::Waiting}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex CLI at its permission prompt, then its window closed: the daemons it started stay.
struct CodexClosed {
  const char* name;
  std::vector<ProcessEntry> after;
};
void PrintTo(const CodexClosed& c, std::ostream* os) { *os << c.name; }

const ProcessEntry kCodexNode{399, 398, "node"};
const ProcessEntry kCodexDaemon{401, 1, "codex"};          // codex app-server ... --managed-daemon
const ProcessEntry kCodexPidLoop{402, 1, "codex"};         // codex app-server daemon pid-update-loop

class CodexClosedAtItsPrompt : public ::testing::TestWithParam<CodexClosed> {};

TEST_P(CodexClosedAtItsPrompt, ReadsNone) {
  ToolFiles run;
  run.run_processes({kCodexNode, kCodexUi, kCodexDaemon, kCodexPidLoop});
  write_rollout(run, "019b", codex_at_prompt(kEscalated), 21100ms);
  auto snap = run.poll_kept(shipped("codex-cli.toml"), ".codex/sessions");
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  run.run_processes(GetParam().after);
  snap = run.poll_kept(shipped("codex-cli.toml"), ".codex/sessions");
  EXPECT_EQ(snap->task_status, std::nullopt);
  EXPECT_EQ(snap->active_session_count, 0u);
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  // Wobbin started after the window closed sees the daemons too.
  ToolFiles later;
  later.run_processes(GetParam().after);
  write_rollout(later, "019b", codex_at_prompt(kEscalated), 21100ms);
  EXPECT_EQ(poll_codex(later)->task_status, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, CodexClosedAtItsPrompt,
    ::testing::Values(CodexClosed{"daemons_adopted_by_init", {kCodexDaemon, kCodexPidLoop}},
                      CodexClosed{"daemons_adopted_by_the_service_manager",
                                  {{900, 1, "systemd"}, {401, 900, "codex"}, {402, 900, "codex"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
