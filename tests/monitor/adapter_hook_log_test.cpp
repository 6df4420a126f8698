// The hook setup of the README, run as the tools run it, against the hook-log descriptions that
// ship: events in the tools' own hook payload shapes become the readings the bubble shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/adapters/factory.h"
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"
#include "monitor/snapshot.h"
#include "provider_test_env.h"
#include "support/adapter_fixtures.h"

namespace {

namespace fs = std::filesystem;
using monitor::ActivityLevel;
using monitor::TaskStatus;
using Json = nlohmann::json;

const fs::path kSource = fs::path(WOBBIN_SOURCE_DIR);

// The fenced block that follows `marker` in the README.
std::string readme_block(const std::string& marker) {
  const std::string readme = fixtures::read_file(kSource / "README.md");
  const auto at = readme.find(marker);
  if (at == std::string::npos) return {};
  const auto open = readme.find("```", at);
  const auto body = readme.find('\n', open) + 1;
  const auto close = readme.find("\n```", body);
  return readme.substr(body, close - body);
}

struct HookedTool {
  fixtures::TempDir home;
  std::string tool;
  Json settings;

  explicit HookedTool(std::string name) : tool(std::move(name)) {
    const fs::path script = home / ".local/bin/wobbin-hook";
    fixtures::write_file(script, readme_block("<!-- hook-script -->") + "\n");
    ::chmod(script.c_str(), 0755);
    settings = Json::parse(readme_block("<!-- hook-settings:" + tool + " -->"));
  }

  // Runs the command the settings give for the payload's event, with the payload on its input.
  void fire(const Json& payload) {
    const std::string event = payload.at("hook_event_name");
    ASSERT_TRUE(settings["hooks"].contains(event)) << event;
    const std::string command = settings["hooks"][event][0]["hooks"][0]["command"];
    const fs::path input = home / "payload.json";
    fixtures::write_file(input, payload.dump());
    ASSERT_EQ(fixtures::run("HOME=" + fixtures::shell_quote(home.path().string()) + " sh -c " +
                            fixtures::shell_quote(command) + " < " + fixtures::shell_quote(input.string())),
              0)
        << event;
  }

  fs::path log() const { return home / (".local/state/wobbin/hooks/" + tool + "/events.jsonl"); }

  monitor::ProviderConfig config() const {
    auto c = monitor::parse_provider_config(fixtures::read_file(kSource / ("resources/providers/hooks/" + tool + ".toml")));
    EXPECT_TRUE(c.has_value()) << c.error();
    return c ? *c : monitor::ProviderConfig{};
  }
  monitor::EventFormat format() const { return monitor::EventFormat::of(*config().activity.jsonl); }

  std::optional<monitor::ProviderSnapshot> poll() {
    monitor::testing_env::ScopedEnv env_home("HOME", home.path().c_str());
    const auto config = monitor::parse_provider_config(
        fixtures::read_file(kSource / ("resources/providers/hooks/" + tool + ".toml")));
    EXPECT_TRUE(config.has_value()) << config.error();
    auto adapters = monitor::create_adapters(*config, std::make_shared<monitor::StaticProcessTable>());
    EXPECT_EQ(adapters.size(), 2u);  // the hook log, then the process fallback
    return adapters.at(0)->poll();
  }
};

Json payload(const std::string& event, Json extra = Json::object()) {
  Json p = {{"session_id", "9f1c2d3e"},
            {"transcript_path", "/home/jo/.claude/projects/-home-jo-app/9f1c2d3e.jsonl"},
            {"cwd", "/home/jo/app"},
            {"permission_mode", "default"},
            {"hook_event_name", event}};
  p.update(extra);
  return p;
}

// The hook events each tool has (Codex CLI has no Notification and no StopFailure), each with the
// reading its line gives.
struct Tool {
  const char* id;
  std::vector<std::pair<std::string, TaskStatus>> endings;
};
void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.id; }
const Tool kClaudeCode{"claude-code",
                       {{"Stop", TaskStatus::Completed}, {"StopFailure", TaskStatus::Error}, {"SessionEnd", TaskStatus::Completed}}};
const Tool kCodexCli{"codex-cli", {{"Stop", TaskStatus::Completed}, {"SessionEnd", TaskStatus::Completed}}};

class HookLog : public ::testing::TestWithParam<Tool> {};

TEST_P(HookLog, APermissionPromptReadsWaiting) {
  const Tool& tool = GetParam();
  HookedTool t(tool.id);
  std::set<std::string> events;
  for (const auto& [event, _] : t.settings["hooks"].items()) events.insert(event);
  std::set<std::string> expected{"UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse"};
  for (const auto& [event, _] : tool.endings) expected.insert(event);
  EXPECT_EQ(events, expected) << "the README's settings name only the events the tool has";

  t.fire(payload("UserPromptSubmit", {{"prompt", "delete the build folder"}}));
  auto snap = t.poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Thinking);

  t.fire(payload("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}},
                                {"tool_use_id", "toolu_01"}}));
  snap = t.poll();
  EXPECT_EQ(snap->task_status, TaskStatus::Running);
  EXPECT_EQ(snap->task_description, "Bash");

  // Both tools send it as the prompt appears, before the user answers.
  t.fire(payload("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}}}));
  snap = t.poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->task_status, TaskStatus::Waiting);
  EXPECT_EQ(snap->waiting_on, "等待用户批准或确认");
  // The hook writes the session's folder, so the wait says where the user is asked.
  EXPECT_EQ(snap->task_description, "等待用户确认 · app");
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(snap->provider_id, tool.id);

  t.fire(payload("PostToolUse", {{"tool_name", "Bash"}, {"tool_response", {{"stdout", ""}}}}));
  EXPECT_EQ(t.poll()->task_status, TaskStatus::Running);

  // Each line classifies as its event: a stop as completed, a failed stop as an error.
  for (const auto& [event, status] : tool.endings) {
    t.fire(payload(event, {{"stop_hook_active", false}}));
    const std::string text = fixtures::read_file(t.log());
    const auto last = text.rfind('\n', text.size() - 2);
    const Json line = Json::parse(text.substr(last + 1));
    EXPECT_EQ(line.at("type"), event);
    EXPECT_TRUE(line.at("timestamp").is_number_unsigned());
    EXPECT_EQ(monitor::classify_event(line, tool.id).task_status, status) << event;
    // The description's own words read it as the built-in classes do.
    EXPECT_EQ(monitor::classify_event(line, tool.id, t.format()).task_status, status) << event;
    EXPECT_TRUE(monitor::classify_event(line, tool.id, t.format()).turn_end) << event;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, HookLog, ::testing::Values(kClaudeCode, kCodexCli),
                         [](const auto& info) { return std::string(info.param.id) == "claude-code" ? "ClaudeCode" : "CodexCli"; });

}  // namespace
