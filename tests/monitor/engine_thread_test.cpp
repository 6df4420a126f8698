// The monitor thread: scan, emit "monitor-update" to every window, pause, until stopped.
#include <gtest/gtest.h>

#include "monitor/diag.h"
#include "monitor/engine.h"
#include "monitor/monitor_thread.h"
#include "monitor/update_json.h"
#include "support/engine_fakes.h"

namespace {

using namespace monitor;
using namespace engine_fakes;

struct MonitorThreadTest : ::testing::Test {
  DiagCapture diags;  // keeps the scan lines out of the test output
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  FakeProvider provider = fake_provider("a", "A", 1);
  std::shared_ptr<MonitorEngine> engine = make_engine({provider}, EngineOptions{});
};

TEST_F(MonitorThreadTest, EmitsTheUpdateToEveryWindowEachPass) {
  provider.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveHigh));
  {
    MonitorThread thread = start_monitor_thread(emitter, engine, 0);
    emitter->wait_for(3);
  }
  const auto events = emitter->events();
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "monitor-update");
    const Json payload = Json::parse(event.payload);
    EXPECT_EQ(payload.begin().key(), "providers");
    EXPECT_EQ(payload.at("providers").at(0).at("providerId"), "a");
    EXPECT_EQ(payload.at("movement"), "walk");
  }
}

TEST_F(MonitorThreadTest, StoppingDuringThePauseEndsAtOnceWithoutAnotherScan) {
  MonitorThread thread = start_monitor_thread(emitter, engine, 3'600'000);
  emitter->wait_for(1);
  EXPECT_TRUE(thread.joinable());
  thread.stop_and_join();  // would take an hour if the pause were not interrupted
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(emitter->events().size(), 1u);
  EXPECT_EQ(provider.scripts[0]->polls(), 1);
}

// An adapter that hangs (a query that never ends) does not hold up the stop: the scan stops
// waiting, the adapter is interrupted, and the thread ends without another scan.
TEST_F(MonitorThreadTest, StopDuringAScanDoesNotWaitForAHungAdapter) {
  FakeProvider hung = fake_provider("h", "Hung", 1);
  EngineOptions options;
  options.deadline = std::chrono::hours(1);
  auto stuck_engine = make_engine({hung}, options);
  hung.scripts[0]->close_gate();
  MonitorThread thread = start_monitor_thread(emitter, stuck_engine, 3'600'000);
  hung.scripts[0]->wait_for_polls(1);
  thread.stop_and_join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_LE(emitter->events().size(), 1u);
  EXPECT_EQ(hung.scripts[0]->polls(), 1);
  EXPECT_EQ(hung.scripts[0]->interrupts(), 1);
  hung.scripts[0]->open_gate();
}

TEST_F(MonitorThreadTest, AFailedEmitChangesNothing) {
  emitter->fail(true);
  MonitorThread thread = start_monitor_thread(emitter, engine, 0);
  emitter->wait_for(3);
  thread.stop_and_join();
  EXPECT_GE(provider.scripts[0]->polls(), 3);
}

TEST_F(MonitorThreadTest, MovedHandleStillStopsTheThread) {
  MonitorThread moved;
  {
    MonitorThread thread = start_monitor_thread(emitter, engine, 3'600'000);
    MonitorThread second(std::move(thread));
    EXPECT_FALSE(thread.joinable());
    moved = std::move(second);
    EXPECT_FALSE(second.joinable());
  }
  emitter->wait_for(1);
  EXPECT_TRUE(moved.joinable());
  moved = MonitorThread();  // stops and joins the old one
  EXPECT_EQ(emitter->events().size(), 1u);
}

}  // namespace
