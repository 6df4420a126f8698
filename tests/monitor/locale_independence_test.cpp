// Numbers the monitor writes and reads keep their decimal point under a comma-decimal process
// locale (the toolkit sets the locale from LANG at start).
#include <gtest/gtest.h>

#include "monitor/adapters/process_adapter.h"
#include "monitor/provider_config.h"
#include "monitor/scan_log.h"
#include "monitor/update_json.h"
#include "support/comma_locale.h"

namespace {

using namespace monitor;

class CommaDecimalLocale : public ::testing::Test {
 protected:
  // failure() must be empty, or the locale is not in force. GoogleTest skips the test body after a
  // fatal failure in SetUp, so no test can pass under a point-decimal locale.
  void SetUp() override { ASSERT_EQ(locale_.failure(), ""); }
  // GoogleTest builds a new fixture for each test, so each one gets a CommaLocale of its own, in
  // place before SetUp runs.
  fixtures::CommaLocale locale_;
};

TEST_F(CommaDecimalLocale, ScoresKeepTheirFractionInTheUpdate) {
  MonitorUpdate update;
  // 26.2f is really about 26.2000008, so the text "26.2" also shows that the extra digits of a
  // widened float are not written.
  update.score = 26.2f;
  const Json back = Json::parse(to_json_text(update));
  EXPECT_EQ(back["score"].dump(), "26.2");

  TaskItem task;
  task.progress = 0.75f;
  EXPECT_EQ(to_json(task)["progress"].dump(), "0.75");
}

TEST_F(CommaDecimalLocale, LogLineAndProcessTextUseAPoint) {
  ActivityScore score;
  score.score = 73.8f;
  score.movement = Movement::Run;
  score.active_provider_count = 1;
  ProviderSnapshot busy;
  busy.provider_name = "Tool";
  busy.activity = ActivityLevel::ActiveMedium;
  // The score of 73.8 appears as the whole number 74.
  EXPECT_EQ(scan_log_line({busy}, score), "monitor: scan — active=[Tool(ActiveMedium)] → run  score=74  tools=1");

  ProviderConfig config;
  config.meta = {"tool", "Tool", "ai_cli", 5};
  config.activity.adapter = "process";
  config.activity.process = ProcessActivityConfig{{"tool"}, 5.0f, ProcessMatchMode::exact_only};
  auto table = std::make_shared<StaticProcessTable>(std::vector<ProcessEntry>{{10, std::nullopt, "tool", 99.5f}});
  table->refresh();
  const auto reading = ProcessAdapter::create(config, table)->poll();
  ASSERT_TRUE(reading.has_value());
  // 99.5 has a fraction, so a comma would show here.
  EXPECT_EQ(reading->task_description, "进程活动：1 个匹配进程，CPU 99.5%");
}

TEST_F(CommaDecimalLocale, DescriptionsReadFractionalThresholds) {
  const auto config = parse_provider_config(
      "[meta]\nid = \"t\"\nname = \"T\"\ncategory = \"ai_cli\"\n[detect]\nadapter = \"process\"\n"
      "[activity]\nadapter = \"process\"\n[activity.process]\nnames = [\"t\"]\ncpu_active_threshold = 7.5\n");
  ASSERT_TRUE(config.has_value()) << config.error();
  // 7.5 is exact in binary, so plain equality is right. A reader that followed the locale would
  // stop at the point and give 7.
  EXPECT_EQ(config->activity.process->cpu_active_threshold, 7.5f);
}

}  // namespace
