/*
 * Checks how log lines become a tool's status, first one event at a time and then over whole log
 * files. The table tests hand parsed JSON straight to the classifier, the string lookup and the
 * time reader. The later tests write files into a temporary folder, date them against a clock that
 * stands still, and poll a newly built adapter, so nothing carries over from one poll to the next.
 * Event times and file times are set independently, and many expectations hang on which of the two
 * dated the reading. The last part puts two session files side by side.
 */
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/snapshot.h"

#include <gtest/gtest.h>

#include "support/adapter_fixtures.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::ActivityLevel;
using monitor::JsonlAdapter;
using monitor::ProviderConfig;
using monitor::TaskStatus;
using Json = nlohmann::json;

// Classification of single events -------------------------------------------------------------

struct ClassCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* name;
  const char* event;
  // Selects provider-specific rules: a response_item reads as Generating for codex, while an empty
  // object gives nothing for Claude written with a capital C.
  const char* provider;
  std::optional<TaskStatus> status;
  // An empty optional demands that the classifier leaves the field unset; an empty string would
  // not compare equal to it.
  std::optional<std::string> description;
  std::optional<std::string> error = std::nullopt;
  // One in the rows that are busy, waiting or failed, zero in those that are completed or have no
  // status.
  std::uint32_t sessions = 0;
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside ClassCase; a
// failing row is then printed by name instead of as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classify, ByTheRuleTable) {
  const auto& c = GetParam();
  // parse throws on malformed text, so a typo in a row fails that row instead of passing as an
  // event without a status.
  auto r = monitor::classify_event(Json::parse(c.event), c.provider);
  EXPECT_EQ(r.task_status, c.status);
  EXPECT_EQ(r.task_description, c.description);
  EXPECT_EQ(r.error_message, c.error);
  EXPECT_EQ(r.active_session_count, c.sessions);
}

// Several rows fix which rule comes first. A status in details beats the event type: a Stop with
// status running is Running, and a UserPromptSubmit with status completed is Completed. Status
// words match in either case and also below message, as Timed_Out shows. A permission request
// keeps its fixed description even though the event has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Jsonl, Classify,
    ::testing::Values(
        ClassCase{"failed_tool", R"({"details":{"status":"failed"},"tool_name":"Bash"})", "x", TaskStatus::Error,
                  "工具执行失败：Bash", "工具执行失败：Bash", 1},
        ClassCase{"failed_with_error", R"({"message":{"details":{"status":"Timed_Out","error":"exit 124"}},"text":"t"})", "x",
                  TaskStatus::Error, "t", "exit 124", 1},
        ClassCase{"status_running_name", R"({"type":"Stop","details":{"status":"running","name":"npm test"}})", "x",
                  TaskStatus::Running, "npm test", std::nullopt, 1},
        ClassCase{"status_completed", R"({"type":"UserPromptSubmit","details":{"status":"completed"},"tool_name":"Edit"})",
                  "x", TaskStatus::Completed, "工具执行完成：Edit", std::nullopt, 0},
        ClassCase{"permission", R"({"type":"PermissionRequest","text":"rm -rf?"})", "x", TaskStatus::Waiting, "等待用户确认",
                  std::nullopt, 1},
        ClassCase{"post_tool_use_failure", R"({"event":"PostToolUseFailure"})", "x", TaskStatus::Error, std::nullopt,
                  "工具执行失败", 1},
        ClassCase{"subagent_stop_completed", R"({"type":"SubagentStop"})", "x", TaskStatus::Completed, "任务已完成",
                  std::nullopt, 0},
        ClassCase{"pre_tool_use_running", R"({"type":"PreToolUse","tool_name":"Read"})", "x", TaskStatus::Running, "Read",
                  std::nullopt, 1},
        ClassCase{"prompt_thinking", R"({"type":"UserPromptSubmit","prompt":"  修复登录  "})", "x", TaskStatus::Thinking,
                  "修复登录", std::nullopt, 1},
        ClassCase{"codex_response_item", R"({"type":"response_item","payload":{"type":"message"}})", "codex",
                  TaskStatus::Generating, "正在生成响应", std::nullopt, 1},
        ClassCase{"role_user", R"({"message":{"role":"User","content":[{"type":"text","text":"hi"}]}})", "x",
                  TaskStatus::Thinking, "收到用户输入", std::nullopt, 1},
        ClassCase{"role_assistant", R"({"role":"assistant"})", "x", TaskStatus::Generating, std::nullopt, std::nullopt, 1},
        ClassCase{"tool_result_success", R"({"role":"toolResult","details":{"status":"success"},"message":{"toolName":"grep"}})",
                  "x", TaskStatus::Completed, "工具执行完成：grep", std::nullopt, 0},
        ClassCase{"tool_result_other", R"({"role":"tool_result"})", "x", TaskStatus::Running, "工具结果已返回", std::nullopt, 1},
        ClassCase{"claude_unclassified", R"({"sessionId":"s"})", "claude-code", TaskStatus::Thinking, "Claude Code 最近有活动",
                  std::nullopt, 1},
        ClassCase{"codex_unclassified", R"({"type":"event_msg"})", "codex-cli", TaskStatus::Thinking, "Codex CLI 最近有活动",
                  std::nullopt, 1},
        ClassCase{"openclaw_unclassified", R"({"cwd":"/w"})", "openclaw", TaskStatus::Thinking, "/w", std::nullopt, 1},
        ClassCase{"provider_words_are_case_sensitive", R"({})", "Claude", std::nullopt, std::nullopt, std::nullopt, 0},
        ClassCase{"weak_without_status", R"({"summary":"s"})", "cursor", std::nullopt, "s", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The hints are fields beside the description. A wait fills waiting_on and the next action; a
// failure fills blocker, with the same text that the failed_tool row expects as its error message,
// and a different next action.
TEST(Jsonl, WaitingCarriesItsHints) {
  auto r = monitor::classify_event(Json::parse(R"({"type":"PermissionRequest","model":"m1"})"), "x");
  EXPECT_EQ(r.waiting_on, "等待用户批准或确认");
  EXPECT_EQ(r.next_action_hint, "提醒用户处理批准请求");
  EXPECT_EQ(r.model_name, "m1");
  EXPECT_TRUE(r.strong());
  auto e = monitor::classify_event(Json::parse(R"({"details":{"status":"failed"},"tool_name":"Bash"})"), "x");
  EXPECT_EQ(e.blocker, "工具执行失败：Bash");
  EXPECT_EQ(e.next_action_hint, "检查失败的工具结果并决定是否重试");
}

// Paths are tried in order, and a path that ends on something other than a string is passed over.
// In the first event message is an object and content an array, so no path yields text. In the
// second, "0" is an ordinary object key and matches; the result is trimmed from " b " to "b". A
// string of blanks counts as no value.
TEST(Jsonl, LookupNeverIndexesArrays) {
  constexpr std::string_view paths[] = {"message.content.0.text", "message", "content.0.text"};
  EXPECT_EQ(monitor::lookup_first_string(Json::parse(R"({"message":{"content":[{"text":"a"}]}})"), paths), std::nullopt);
  EXPECT_EQ(monitor::lookup_first_string(Json::parse(R"({"content":{"0":{"text":" b "}}})"), paths), "b");
  EXPECT_EQ(monitor::lookup_first_string(Json::parse(R"({"message":"   "})"), paths), std::nullopt);
}

// Strings and numbers fail differently. A string that is negative, too large, before 1970 or not a
// date gives no time, whereas a number is forced into range: -5 becomes 0, 1900.9 loses its
// fraction and 1e30 becomes the largest value. The first row is 05:15:50.594 UTC once its
// eight-hour offset is taken off, the same instant as the digits in the second. The field is
// looked for at the top level, not inside nested.
TEST(Jsonl, EventTimes) {
  struct {
    const char* event;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {R"({"ts":"2026-12-16T13:15:50.594+08:00"})", 1797398150594},
      {R"({"ts":"1797398150594"})", 1797398150594},
      {R"({"ts":"+12"})", 12},
      {R"({"ts":"-12"})", std::nullopt},
      {R"({"ts":"99999999999999999999"})", std::nullopt},
      {R"({"ts":"yesterday"})", std::nullopt},
      {R"({"ts":"1960-01-01T00:00:00Z"})", std::nullopt},
      {R"({"ts":1797398150594})", 1797398150594},
      {R"({"ts":-5})", 0},
      {R"({"ts":1900.9})", 1900},
      {R"({"ts":1e30})", std::numeric_limits<std::uint64_t>::max()},
      {R"({"ts":true})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"({"nested":{"ts":1}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor::event_time_ms(Json::parse(c.event), "ts"), c.ms) << c.event;
}

// Whole polls over real log files -------------------------------------------------------------

ProviderConfig jsonl_config(std::string id, std::string pattern = "*.jsonl", std::string field = "timestamp") {
  ProviderConfig c;
  // The id ties a poll to the provider rules: polls as claude-code or codex-cli expect the
  // descriptions the rule table lists for those providers, although the display name set here is
  // just "Tool " and the id.
  c.meta = {id, "Tool " + id, "ai", 5};
  c.detect.adapter = "jsonl";
  c.activity.adapter = "jsonl";
  c.activity.jsonl = monitor::JsonlActivityConfig{std::move(pattern), std::move(field)};
  return c;
}

// One temporary folder and one clock that no test here moves. Event times, file times and the
// adapter's idea of now all derive from that clock, which is why ages can be compared to the
// millisecond.
struct Logs {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  std::string at(std::chrono::seconds ago) const { return fixtures::iso_utc(clock.wall - ago); }
  // The age dates the file, not the events inside it; those carry their own times from at(). A
  // negative age gives a file from the future.
  fs::path write(const std::string& rel, const std::string& content, std::chrono::seconds age = 0s) {
    fixtures::write_file(dir / rel, content);
    // Has to follow the write, which stamps the file with the machine's real time rather than the
    // fake one.
    fixtures::set_mtime(dir / rel, clock.wall - age);
    return dir / rel;
  }
  // Builds a new adapter on each call, so a second poll in a test reads the changed file without
  // memory of the first.
  std::optional<monitor::ProviderSnapshot> poll(const ProviderConfig& c) {
    auto adapter = JsonlAdapter::create(c, dir.path().string(), clock.clock());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in this
    // function. The configuration must have its jsonl section set, since the result is
    // dereferenced next; the null case is tested by calling create directly.
    EXPECT_NE(adapter, nullptr);
    return adapter->poll();
  }
};

// The tool call of 20 s ago beats the SubagentStop of 1 s ago, so the status is Running and not
// Completed. Only the time is taken from the weaker line: now minus 1000 ms instead of 20000.
TEST(JsonlAdapter, NewestStrongEventWinsOverNewerWeakOnes) {
  Logs logs;
  logs.write("s/hooks.jsonl",
             R"({"type":"UserPromptSubmit","prompt":"p","timestamp":")" + logs.at(50s) + "\"}\n" +
                 R"({"type":"PreToolUse","tool_name":"Bash","timestamp":")" + logs.at(20s) + "\"}\n" +
                 R"({"type":"SubagentStop","timestamp":")" + logs.at(1s) + "\"}\n");
  auto snap = logs.poll(jsonl_config("hooks"));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Running);
  EXPECT_EQ(snap->task_description, "Bash");
  // Dated by the newer weak line it stands for.
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 1000);
  EXPECT_EQ(snap->active_session_count, 1u);
  EXPECT_EQ(snap->provider_id, "hooks");
  EXPECT_EQ(snap->provider_name, "Tool hooks");

  // Only weak events: the newest of them.
  logs.write("s/hooks.jsonl", R"({"type":"Stop","timestamp":")" + logs.at(40s) + "\"}\n" +
                                  R"({"role":"assistant","text":"done soon","timestamp":")" + logs.at(35s) + "\"}\n");
  snap = logs.poll(jsonl_config("hooks"));
  EXPECT_EQ(snap->task_status, TaskStatus::Generating);
  EXPECT_EQ(snap->task_description, "done soon");
  // The age picks the level. In these tests events up to 5 s old are high, 12 s is medium, 35 and
  // 45 s are low, and 90 s is inactive.
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveLow);
}

TEST(JsonlAdapter, ClaudeCodeTranscript) {
  Logs logs;
  const std::string cwd = "/home/jo/proj";
  // Three lines of one turn, 30, 25 and 5 s old. The role sits below message here, not at the top
  // level.
  const std::string lines =
      R"({"type":"queue-operation","operation":"enqueue","timestamp":")" + logs.at(30s) + R"(","sessionId":"s1"})" + "\n" +
      R"({"parentUuid":null,"isSidechain":false,"type":"user","message":{"role":"user","content":"修复登录页"},"uuid":"u1","timestamp":")" +
      logs.at(25s) + R"(","cwd":")" + cwd + R"(","sessionId":"s1","version":"2.1.348","gitBranch":"main"})" + "\n" +
      R"({"parentUuid":"u1","type":"assistant","message":{"model":"claude-sonnet-4-5","role":"assistant","stop_reason":"tool_use","content":[{"type":"text","text":"先看看"},{"type":"tool_use","name":"Read","input":{"file_path":"a.ts"}}]},"uuid":"u2","timestamp":")" +
      logs.at(5s) + R"(","cwd":")" + cwd + R"(","sessionId":"s1"})" + "\n";
  logs.write("projects/-home-jo-proj/s1.jsonl", lines);
  auto snap = logs.poll(jsonl_config("claude-code"));
  ASSERT_TRUE(snap.has_value());
  // The assistant line is weak; the user line before it is the strong reading, dated by the
  // assistant line of its turn.
  EXPECT_EQ(snap->task_status, TaskStatus::Thinking);
  // The working directory from the user line is the description, not the text the user typed.
  EXPECT_EQ(snap->task_description, cwd);
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 5000);
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);

  // A trailing line without a time is dated by the file, not by "now".
  logs.write("projects/-home-jo-proj/s1.jsonl",
             lines + R"({"type":"file-history-snapshot","messageId":"u2","snapshot":{}})" + "\n", 90s);
  snap = logs.poll(jsonl_config("claude-code"));
  // The snapshot line matches no event rule and gets the provider's general reading. That reading
  // is strong enough to displace the user line before it, which an assistant line was not.
  EXPECT_EQ(snap->task_description, "Claude Code 最近有活动");
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 90000);
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  // Over a minute quiet: no longer busy.
  EXPECT_EQ(snap->task_status, std::nullopt);
  // The same kind of event counts one session in the rule table; growing old takes away the count
  // along with the status.
  EXPECT_EQ(snap->active_session_count, 0u);
}

// A busy status holds while the event is in the active bands and goes with them; a wait on the
// user and an ended turn stay, an error ten minutes without a new line.
TEST(JsonlAdapter, BusyStatusEndsWithTheActiveBands) {
  struct Case {
    // An object left open: the loop appends the timestamp and the closing brace.
    const char* event;
    std::chrono::seconds age;
    std::optional<TaskStatus> status;
    std::uint32_t sessions;
  };
  // Both limits are inclusive: 60 s still reads Thinking and 61 s reads nothing, 600 s still reads
  // Error and 601 s does not.
  const Case cases[] = {
      {R"({"type":"UserPromptSubmit")", 60s, TaskStatus::Thinking, 1},
      {R"({"type":"UserPromptSubmit")", 61s, std::nullopt, 0},
      {R"({"type":"PreToolUse","tool_name":"Bash")", 3h, std::nullopt, 0},
      {R"({"role":"assistant","text":"t")", 2h, std::nullopt, 0},
      {R"({"type":"PermissionRequest")", 2h, TaskStatus::Waiting, 1},
      {R"({"type":"PostToolUseFailure")", 600s, TaskStatus::Error, 1},
      {R"({"type":"PostToolUseFailure")", 601s, std::nullopt, 0},
      {R"({"type":"Stop")", 2h, TaskStatus::Completed, 0},
  };
  for (const auto& c : cases) {
    Logs logs;
    // The file itself keeps the age 0, so the status can only expire through the event's own time.
    logs.write("a.jsonl", std::string(c.event) + R"(,"timestamp":")" + logs.at(c.age) + "\"}\n");
    const auto snap = logs.poll(jsonl_config("claude-code"));
    ASSERT_TRUE(snap.has_value()) << c.event;
    EXPECT_EQ(snap->task_status, c.status) << c.event << " " << c.age.count();
    EXPECT_EQ(snap->active_session_count, c.sessions) << c.event << " " << c.age.count();
  }
}

TEST(JsonlAdapter, ClaudeCodeHookEvents) {
  Logs logs;
  // What a hook writes when it appends its JSON input to a log, plus a logger that names the event.
  logs.write("hooks/events.jsonl",
             R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"},"ts":")" +
                 logs.at(3s) + "\"}\n" +
                 R"({"event":"PermissionRequest","session_id":"s1","ts":")" + logs.at(2s) + "\"}\n");
  // The time field is named ts in these lines. Under the default name neither would have a time,
  // and the file's time would stand in for it.
  auto snap = logs.poll(jsonl_config("claude-code", "*.jsonl", "ts"));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->waiting_on, "等待用户批准或确认");
  EXPECT_EQ(snap->next_action_hint, "提醒用户处理批准请求");
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
}

TEST(JsonlAdapter, CodexCliSession) {
  Logs logs;
  const std::string lines =
      R"({"timestamp":")" + logs.at(40s) + R"(","type":"session_meta","payload":{"id":"abc","cwd":"/w","originator":"codex_cli_rs"}})" + "\n" +
      R"({"timestamp":")" + logs.at(15s) + R"(","type":"event_msg","payload":{"type":"task_started"}})" + "\n" +
      R"({"timestamp":")" + logs.at(12s) + R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok"}]}})" + "\n";
  logs.write("sessions/2026/12/16/rollout-2026-12-16T05-15-50-abc.jsonl", lines);
  // The pattern is matched against the file's own name, while the file lies four folders down.
  auto snap = logs.poll(jsonl_config("codex-cli", "rollout-*.jsonl"));
  ASSERT_TRUE(snap.has_value());
  // The response_item is weak, so task_started from 15 s ago sets the status and the
  // response_item, 12 s old, sets the time.
  EXPECT_EQ(snap->task_status, TaskStatus::Thinking);
  EXPECT_EQ(snap->task_description, "Codex CLI 最近有活动");
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 12000);
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveMedium);
}

TEST(JsonlAdapter, LinesThatAreNotOneJsonValueAreSkipped) {
  Logs logs;
  logs.write("a.jsonl", R"({"type":"PreToolUse","tool_name":"Old","timestamp":")" + logs.at(9s) + "\"}\n" +
                            R"({"type":"PreToolUse","tool_name":"New"} trailing)" + "\n\n   \n{broken\n");
  // The line naming New begins with a complete object, but the text after it spoils the whole
  // line. Empty, blank and broken lines are passed over too, which leaves Old.
  EXPECT_EQ(logs.poll(jsonl_config("x"))->task_description, "Old");
}

TEST(JsonlAdapter, WithoutEventsTheFileTimeDecides) {
  Logs logs;
  logs.write("a.jsonl", "not json\n", 45s);
  auto snap = logs.poll(jsonl_config("x"));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveLow);
  // A file without a usable event still tells that the tool was active, but not what it was doing.
  EXPECT_FALSE(snap->task_status.has_value());
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 45000);
  logs.write("a.jsonl", "", 5s);  // empty file
  EXPECT_EQ(logs.poll(jsonl_config("x"))->activity, ActivityLevel::ActiveHigh);
  logs.write("a.jsonl", "x\n", -10s);  // modified in the future
  // A file time ahead of the clock gives no snapshot at all, not one dated in the future.
  EXPECT_FALSE(logs.poll(jsonl_config("x")).has_value());
}

// Pads the last line with trailing blanks so that the tail's cut falls at the wanted byte.
std::string cut_at(const std::string& body, const std::string& last_line, std::size_t wanted_index) {
  // The extra byte is the newline that ends the last line.
  const std::size_t size0 = body.size() + last_line.size() + 1;
  // Where the tail would begin without padding. The subtraction is unsigned, so the content must
  // be at least kTailBytes long.
  const std::size_t index0 = size0 - JsonlAdapter::kTailBytes;
  // Padding lengthens the file and can only move the cut forward. If the cut falls at 100 and 103
  // is wanted, three blanks are added; a wanted index below the cut would wrap around to a huge
  // count.
  EXPECT_GE(wanted_index, index0);
  // The blanks go before the newline, where JSON allows trailing space, so the last line still
  // parses.
  return body + last_line + std::string(wanted_index - index0, ' ') + "\n";
}

TEST(JsonlAdapter, ACutInsideACharacterStartsAtTheNextFullLine) {
  Logs logs;
  // Chinese text: with a cut inside a three-byte character the whole tail used to be refused.
  const std::string weak = R"({"type":"assistant","text":")" + std::string(300, 'x') + "中文中文\"}\n";
  std::string body = R"({"type":"PreToolUse","tool_name":"too old"})" "\n";
  while (body.size() < 30000) body += weak;
  body += R"({"type":"PreToolUse","tool_name":"编辑","timestamp":")" + logs.at(4s) + "\"}\n";
  const std::string last = R"({"type":"SubagentStop","timestamp":")" + logs.at(2s) + "\"}";
  // The same sum as in cut_at. Searching from here makes sure the character found lies at or after
  // the unpadded cut, as cut_at requires.
  const std::size_t index0 = body.size() + last.size() + 1 - JsonlAdapter::kTailBytes;
  const std::size_t zh = body.find("中", index0);
  // One byte past the start of the character, so the tail opens on the second of its three bytes.
  const std::string content = cut_at(body, last, zh + 1);
  // Proves the set-up before the adapter is asked: a UTF-8 continuation byte has 10 as its top two
  // bits, so masking with C0 leaves 80.
  ASSERT_EQ(static_cast<unsigned char>(content[content.size() - JsonlAdapter::kTailBytes]) & 0xC0, 0x80);
  // The file is 100 s old, so a high level can only come from the events in the tail; dating by
  // the file would give Inactive.
  logs.write("big.jsonl", content, 100s);
  auto snap = logs.poll(jsonl_config("x"));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Running);
  EXPECT_EQ(snap->task_description, "编辑");
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
}

// A byte that is not UTF-8 costs only its own line: the lines after it and before it still read.
TEST(JsonlAdapter, ABadByteSkipsOnlyItsLine) {
  struct Case {
    const char* name;
    std::string bad_line;
  };
  // Three ways to break UTF-8: a lead byte followed by a quote instead of a continuation, a byte
  // that occurs nowhere in UTF-8, and a three-byte character missing its last byte.
  const Case cases[] = {
      {"in a string", std::string(R"({"type":"assistant","text":"caf)") + "\xE9" + R"("})"},
      {"outside any string", std::string(R"({"type":"assistant"})") + "\xFF"},
      {"a cut character", std::string(R"({"type":"assistant","text":")") + "\xE4\xB8" + R"("})"},
  };
  for (const auto& c : cases) {
    Logs logs;
    logs.write("projects/p/s1.jsonl",
               R"({"type":"user","message":{"role":"user","content":"修复登录页"},"timestamp":")" + logs.at(8s) +
                   R"(","sessionId":"s1"})" + "\n" + c.bad_line + "\n" +
                   R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"看"}]},"timestamp":")" +
                   logs.at(2s) + R"(","sessionId":"s1"})" + "\n");
    const auto snap = logs.poll(jsonl_config("claude-code"));
    ASSERT_TRUE(snap.has_value()) << c.name;
    // The status comes from the line before the bad one and the time below from the line after it,
    // so both neighbours must have been read.
    EXPECT_EQ(snap->task_status, TaskStatus::Thinking) << c.name;
    EXPECT_EQ(snap->last_active_ts, logs.clock.ms() - 2000) << c.name;
  }
  // The bad line itself is the last one: the reading is what came before it.
  Logs logs;
  // Were the bad line accepted, its tool name would be the newest and would replace Bash.
  logs.write("a.jsonl", R"({"type":"PreToolUse","tool_name":"Bash","timestamp":")" + logs.at(3s) + "\"}\n" +
                            R"({"type":"PreToolUse","tool_name":"B)" + "\xC0\xAF" + R"(r"})" + "\n");
  EXPECT_EQ(logs.poll(jsonl_config("x"))->task_description, "Bash");
}

TEST(JsonlAdapter, ACutAtALineStartKeepsThatLine) {
  Logs logs;
  const std::string weak = R"({"type":"assistant","text":")" + std::string(200, 'x') + "\"}\n";
  // 5000 filler bytes and a newline put the line under test at byte 5001, with something before it
  // for the cut to remove.
  std::string body = std::string(5000, '#') + "\n";
  const std::size_t first_at = body.size();
  body += R"({"type":"PreToolUse","tool_name":"first"})" "\n";
  while (body.size() < first_at + JsonlAdapter::kTailBytes - 500) body += weak;
  // A weak line is 231 bytes, so the loop stops at least 270 bytes short of the tail's length.
  // That leaves room for the last line and for padding up to the exact cut.
  const std::string content = cut_at(body, R"({"type":"SubagentStop"})", first_at);
  ASSERT_EQ(content.size() - JsonlAdapter::kTailBytes, first_at);
  logs.write("big.jsonl", content, 100s);
  // This is the one strong event in the file. A reader that always dropped the first line of its
  // tail as incomplete would lose it.
  EXPECT_EQ(logs.poll(jsonl_config("x"))->task_description, "first");
}

// A projects folder of over 20,000 old transcripts and a live one in the folder made last: the
// walk's budget finds the live one, and the reading follows what it says as it is written.
TEST(JsonlAdapter, ALiveLogAmongMoreFilesThanTheWalkReads) {
  Logs logs;
  // 41 folders of 500 files make 20,500 empty logs.
  for (int d = 0; d < 41; ++d) {
    const fs::path folder = logs.dir / ("projects/-old-" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 500; ++f) fixtures::write_file(folder / (std::to_string(f) + ".jsonl"), "");
    // Set after the files are made, because creating a file in a folder renews the folder's own
    // time. The live folder is dated after its write for the same reason.
    fixtures::set_mtime(folder, logs.clock.wall - std::chrono::hours(2));
  }
  const std::string live = "projects/-work-zz/live.jsonl";
  const std::string started = R"({"type":"PreToolUse","tool_name":"Bash","timestamp":")" + logs.at(1s) + "\"}\n";
  logs.write(live, started);
  fixtures::set_mtime(logs.dir / "projects/-work-zz", logs.clock.wall - 1s);
  auto snap = logs.poll(jsonl_config("x"));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Running);
  EXPECT_EQ(snap->task_description, "Bash");
  logs.write(live, started + R"({"type":"Stop","timestamp":")" + logs.at(0s) + "\"}\n");
  snap = logs.poll(jsonl_config("x"));
  // A Stop after the tool call ends it, unlike a SubagentStop, after which the tool call went on
  // setting the status.
  EXPECT_EQ(snap->task_status, TaskStatus::Completed);
  EXPECT_EQ(snap->last_active_ts, logs.clock.ms());
}

TEST(JsonlAdapter, FindsTheNewestLogBelowTheFolder) {
  Logs logs;
  logs.write("a/old.jsonl", R"({"type":"PreToolUse","tool_name":"old"})" "\n", 30s);
  logs.write("b/c/new.jsonl", R"({"type":"PreToolUse","tool_name":"new"})" "\n", 10s);
  // The newest file of the three, but its name does not match the pattern.
  logs.write("z/ignored.txt", R"({"type":"PreToolUse","tool_name":"txt"})" "\n", 0s);
  EXPECT_EQ(logs.poll(jsonl_config("x"))->task_description, "new");
  // Equal times: the later match of the walk.
  logs.write("b/c/new.jsonl", R"({"type":"PreToolUse","tool_name":"new"})" "\n", 30s);
  EXPECT_EQ(logs.poll(jsonl_config("x"))->task_description, "new");

  ProviderConfig none = jsonl_config("x");
  none.activity.jsonl.reset();
  // Without a jsonl section there is no adapter. A missing folder or a malformed pattern still
  // gives one, and its polls return nothing.
  EXPECT_EQ(JsonlAdapter::create(none, logs.dir.path().string()), nullptr);
  EXPECT_FALSE(JsonlAdapter::create(jsonl_config("x"), (logs.dir / "missing").string())->poll().has_value());
  EXPECT_FALSE(JsonlAdapter::create(jsonl_config("x", "[bad"), logs.dir.path().string())->poll().has_value());
}

}  // namespace

// Which session the tool's reading follows ----------------------------------------------------

// Each word is one session state; `rank` orders them by how much the session needs the user
// (states of one rank are equals). Each file is one session.
struct SessionState {
  const char* word;
  int rank;
};
// Each word also stands in one of the lists of worded_config; a state added here needs its word
// there as well.
constexpr SessionState kSessionStates[] = {
    {"asks", 4},  // waiting for the user
    {"fails", 3},  // the turn ended in an error
    {"runs", 2},   {"thinks", 2}, {"works", 2},  // busy
    {"ends", 1},   // the turn is done
    {"rests", 0},  // at the prompt
};

ProviderConfig worded_config() {
  ProviderConfig c = jsonl_config("sessions");
  // A reference into c, so the lists below end up in the returned configuration. jsonl_config has
  // always filled this optional.
  auto& j = *c.activity.jsonl;
  j.waiting_words = {{"asks"}};
  j.error_words = {{"fails"}};
  j.running_words = {{"runs"}};
  j.thinking_words = {{"thinks"}};
  j.busy_words = {{"works"}};
  j.completed_words = {{"ends"}};
  j.idle_words = {{"rests"}};
  return c;
}

// The word serves as event type and as text, so a description taken from the text shows which
// session spoke. The time is counted from the clock of the Logs passed in, which must be the one
// that is polled.
std::string session_line(const Logs& logs, const char* word, std::chrono::seconds ago) {
  return R"({"type":")" + std::string(word) + R"(","text":")" + word + R"(","timestamp":")" + logs.at(ago) + "\"}\n";
}

TEST(JsonlAdapter, TheSessionThatNeedsTheUserMostSpeaksForTheTool) {
  // Every ordered pair of states, the first session's line older than the second's: the reading is
  // the one the higher-ranked session gives alone, and of two equals the newer session's.
  for (const SessionState& older : kSessionStates) {
    for (const SessionState& newer : kSessionStates) {
      SCOPED_TRACE(std::string(older.word) + " (older) beside " + newer.word);
      // Strictly greater, so a tie goes to the newer session: asks (4) beats a newer runs (2), but
      // runs loses to a newer works of the same rank.
      const bool older_wins = older.rank > newer.rank;
      Logs alone;
      // The lone session gets the age it has in the pair; otherwise the times could not be
      // compared below.
      const auto age = older_wins ? 8s : 2s;
      alone.write("one.jsonl", session_line(alone, older_wins ? older.word : newer.word, age), age);
      auto expected = alone.poll(worded_config());
      ASSERT_TRUE(expected.has_value());

      // A second folder with its own clock. Comparing last_active_ts relies on both clocks
      // starting at the same moment.
      Logs logs;
      logs.write("one.jsonl", session_line(logs, older.word, 8s), 8s);
      logs.write("two.jsonl", session_line(logs, newer.word, 2s), 2s);
      auto snap = logs.poll(worded_config());
      ASSERT_TRUE(snap.has_value());
      EXPECT_EQ(snap->task_status, expected->task_status);
      EXPECT_EQ(snap->task_description, expected->task_description);
      EXPECT_EQ(snap->last_active_ts, expected->last_active_ts);
    }
  }
}
