// The monitor start of the setup: engine from the providers folder, then the emitting thread.
#include <gtest/gtest.h>

#include "monitor/diag.h"
#include "monitor/monitor_thread.h"
#include "monitor/update_json.h"
#include "support/adapter_fixtures.h"
#include "support/engine_fakes.h"

namespace {

using namespace monitor;

// The error given in place of a folder comes back unchanged as the result's error and also ends
// the printed line. No pass runs, so the emitter must have recorded nothing.
TEST(MonitorStart, UnresolvedResourceFolderPrintsItsLineAndFails) {
  DiagCapture diags;
  engine_fakes::RecordingEmitter emitter;
  auto started = start_monitor(framework::err("no executable path"), emitter);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no executable path");
  EXPECT_EQ(diags.lines(), (std::vector<std::string>{"monitor: failed to locate resource directory: no executable path"}));
  EXPECT_TRUE(emitter.events().empty());
}

// The temporary folder has no "providers" entry, which counts as zero providers and not as a
// failed start. The message tells that no source is configured, unlike the one for sources that
// all failed to load.
TEST(MonitorStart, MissingProvidersFolderStillEmitsEveryPass) {
  DiagCapture diags;
  fixtures::TempDir resources;
  auto emitter = std::make_shared<engine_fakes::RecordingEmitter>();
  auto started = start_monitor(resources.path(), emitter, 0);
  ASSERT_TRUE(started);
  // With a pause of 0, waiting for a second event shows that the loop goes on after a pass without
  // providers.
  emitter->wait_for(2);
  started->thread.stop_and_join();
  EXPECT_EQ(diags.lines().at(0), "monitor: 0 providers configured, 0 adapters active");
  const Json payload = Json::parse(emitter->events().at(0).payload);
  EXPECT_EQ(payload.at("monitorHealth").at("message"), "当前没有配置任何监控源。");
}

TEST(MonitorStart, DescriptionsFromTheProvidersFolder) {
  DiagCapture diags;
  fixtures::TempDir resources;
  std::filesystem::create_directories(resources / "providers");
  // The two adapter names differ in case on purpose: the expected line quotes "Jsonl", so the
  // [activity] name is the one looked up, and its capital makes it unknown.
  fixtures::write_file(resources / "providers/tool.toml", R"([meta]
id = "tool"
name = "Tool"
category = "ai"
priority = 1

[detect]
adapter = "jsonl"

[activity]
adapter = "Jsonl"
)");
  fixtures::write_file(resources / "providers/other.toml", R"([meta]
id = "other"
name = "Other"
category = "ai"
priority = 9

[detect]
adapter = "x"

[activity]
adapter = ""
)");
  auto emitter = std::make_shared<engine_fakes::RecordingEmitter>();
  // An hour's pause leaves time for a single pass; stop_and_join interrupts the pause.
  auto started = start_monitor(resources.path(), emitter, 3'600'000);
  ASSERT_TRUE(started);
  emitter->wait_for(1);
  started->thread.stop_and_join();

  // The line ends in a space because the adapter name of "other" is empty. "other" comes first
  // with priority 9 against 1, although its file was written second.
  EXPECT_EQ(diags.lines().at(0), "monitor: unknown adapter type: ");
  EXPECT_EQ(diags.lines().at(1), "monitor: skipped provider 'Other' (not found on this system)");
  EXPECT_EQ(diags.lines().at(2), "monitor: unknown adapter type: Jsonl");
  EXPECT_EQ(diags.lines().at(3), "monitor: skipped provider 'Tool' (not found on this system)");
  EXPECT_EQ(diags.lines().at(4), "monitor: 2 providers configured, 0 adapters active");
  EXPECT_EQ(started->engine->summaries().at(0).id, "other");

  const Json health = Json::parse(emitter->events().at(0).payload).at("monitorHealth");
  EXPECT_EQ(health.at("message"), "当前配置了 2 个监控源，但这个系统一个都没成功加载。");
  // Both configured sources lack an adapter, so 2 configured less 0 active gives 2 skipped.
  EXPECT_EQ(health.at("skippedSources"), 2);
}

}  // namespace
