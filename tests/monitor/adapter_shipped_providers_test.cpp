// The shipped provider descriptions, built by the real engine, reading files in the formats the
// tools write, below a home folder made by the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "monitor/diag.h"
#include "monitor/engine.h"
#include "monitor/snapshot.h"
#include "monitor/update.h"
#include "support/adapter_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::ActivityLevel;
using monitor::TaskStatus;

// Gives one variable a value, or removes it when the value is null, and puts the earlier state
// back on destruction. The environment belongs to the whole process, so without the restore later
// tests would see the changed value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the text getenv points to may be altered
    // by setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist, which is not the same as an empty value.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Stamps are taken from the real clock and cut to whole seconds, so a line reads up to one second
// older than asked: 3s gives an age from 3 to just under 4 seconds.
std::string iso_ago(std::chrono::seconds ago) {
  const auto t = std::chrono::system_clock::now() - ago;
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // UTC is needed because the format ends in Z. Local time would shift the age by the zone offset.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// The result points into the update, which must outlive it. Null means the provider is not in the
// update, and the absence checks rely on that.
const monitor::ProviderSnapshot* find(const monitor::MonitorUpdate& u, const std::string& id) {
  for (const auto& p : u.providers)
    if (p.provider_id == id) return &p;
  return nullptr;
}

TEST(ShippedProviderReadings, RealFormatsGiveTheExpectedSnapshots) {
  fixtures::TempDir home;
  // APPDATA and XDG_CONFIG_HOME are removed so that values from the machine running the test
  // cannot play a part. Declared after the home folder, these objects restore the environment
  // before the folder goes.
  ScopedEnv h("HOME", home.path().c_str()), a("APPDATA", nullptr), x("XDG_CONFIG_HOME", nullptr);

  const std::string cwd = "/home/jo/shop";
  // The folder name is the cwd with each slash turned into a dash. The assistant line, 3 s old, is
  // newer than the user line, 4 s old, yet the status expected below comes from the user line.
  fixtures::write_file(
      home / ".claude/projects/-home-jo-shop/0b6c.jsonl",
      R"({"type":"queue-operation","operation":"enqueue","timestamp":")" + iso_ago(20s) + R"(","sessionId":"0b6c"})" "\n" +
          R"({"parentUuid":null,"type":"user","message":{"role":"user","content":"把购物车改成分页"},"uuid":"u1","timestamp":")" +
          iso_ago(4s) + R"(","cwd":")" + cwd + R"(","sessionId":"0b6c","version":"2.1.348","gitBranch":"main"})" "\n" +
          R"({"parentUuid":"u1","type":"assistant","message":{"model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"tool_use","name":"Read","input":{}}]},"uuid":"u2","timestamp":")" +
          iso_ago(3s) + R"(","cwd":")" + cwd + R"(","sessionId":"0b6c"})" "\n");
  fixtures::write_file(home / ".codex/sessions/2026/12/16/rollout-2026-12-16T05-15-50-5f1e.jsonl",
                       R"({"timestamp":")" + iso_ago(30s) + R"(","type":"session_meta","payload":{"id":"5f1e","cwd":"/w"}})" "\n" +
                           R"({"timestamp":")" + iso_ago(4s) + R"(","type":"event_msg","payload":{"type":"task_started"}})" "\n" +
                           R"({"timestamp":")" + iso_ago(3s) + R"(","type":"response_item","payload":{"type":"message","role":"assistant"}})" "\n");
  const fs::path vscdb = home / ".config/Cursor/User/globalStorage/state.vscdb";
  fixtures::write_file(vscdb, "SQLite format 3");
  // The age is set after the write, which would otherwise leave the file looking new. 20 s is
  // expected to read as medium, and the 45 s below as low.
  fixtures::set_age(vscdb, 20s);
  const fs::path cline = home / ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1765862150/ui_messages.json";
  fixtures::write_file(cline, "[]");
  fixtures::set_age(cline, 45s);  // Roo Code is not installed: Cline still reports
  // The child sleeps for 300 seconds, so it is still running when the scan looks for processes.
  fixtures::NamedChild terminal(home.path(), "kitty", "/bin/sleep", {"300"});

  monitor::DiagCapture diag;
  // The descriptions come from the source tree, so an edit there can change what this test sees.
  // Home, files and child must be in place before the scan.
  monitor::MonitorEngine engine(fs::path(WOBBIN_SOURCE_DIR) / "resources/providers");
  const monitor::MonitorUpdate update = engine.scan();

  const auto* claude = find(update, "claude-code");
  // ASSERT ends the test here, before a null pointer would be followed.
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->provider_name, "Claude Code");
  EXPECT_EQ(claude->activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(claude->task_status, TaskStatus::Thinking) << "the user line, the newest strong event";
  EXPECT_EQ(claude->task_description, cwd);

  const auto* codex = find(update, "codex-cli");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(codex->task_status, TaskStatus::Thinking);
  EXPECT_EQ(codex->task_description, "正在处理任务");

  const auto* cursor = find(update, "cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->activity, ActivityLevel::ActiveMedium);
  EXPECT_FALSE(cursor->task_status.has_value());

  const auto* ext = find(update, "vscode-cline");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->provider_name, "Cline");
  EXPECT_EQ(ext->activity, ActivityLevel::ActiveLow);

  const auto* terminals = find(update, "terminals");
  ASSERT_NE(terminals, nullptr);
  EXPECT_EQ(terminals->task_kind, "process_activity");

  // Main readings at active_medium or above leave their fallbacks out of the update.
  EXPECT_EQ(find(update, "claude-code-process"), nullptr);
  EXPECT_EQ(find(update, "git-status"), nullptr) << "no working tree is configured";

  // A healthy machine: the fallbacks looked and found no process, which is an answer.
  EXPECT_EQ(update.monitor_health.level, "ok") << update.monitor_health.message;
  // Idle is accepted beside active, since a source that looked and found nothing has still
  // answered.
  for (const auto& s : update.monitor_health.source_states)
    EXPECT_TRUE(s.state == "active" || s.state == "idle") << s.source_id << ": " << s.state;
  EXPECT_EQ(update.monitor_health.responding_adapters, update.monitor_health.expected_adapters);
}

}  // namespace
