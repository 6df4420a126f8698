// The log adapter against files it did not expect: a named pipe where a log should be, lines
// nested deeper than any tool writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "framework/json_depth.h"
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/snapshot.h"
#include "support/adapter_fixtures.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::JsonlAdapter;
using monitor::ProviderConfig;
using monitor::TaskStatus;

ProviderConfig jsonl_config() {
  ProviderConfig c;
  c.meta = {"hooks", "Hooks", "ai", 5};
  c.detect.adapter = "jsonl";
  c.activity.adapter = "jsonl";
  c.activity.jsonl = monitor::JsonlActivityConfig{"*.jsonl", "timestamp"};
  return c;
}

// Polls aside, so that a poll stuck in the open of a pipe fails the test instead of hanging it:
// a writer is brought in to let it go.
std::optional<monitor::ProviderSnapshot> poll_without_hanging(JsonlAdapter& adapter, const fs::path& fifo) {
  auto polling = std::async(std::launch::async, [&] { return adapter.poll(); });
  if (polling.wait_for(30s) != std::future_status::ready) {
    std::ofstream release(fifo);
    polling.wait();
    ADD_FAILURE() << "the poll waited on the pipe";
    return std::nullopt;
  }
  return polling.get();
}

TEST(JsonlAdapterFiles, APipeNamedLikeTheNewestLogIsPassedOver) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  fixtures::write_file(dir / "a/old.jsonl", R"({"type":"PreToolUse","tool_name":"Bash"})" "\n");
  fixtures::set_mtime(dir / "a/old.jsonl", clock.wall - 20s);
  fs::create_directories(dir / "b");
  const fs::path fifo = dir / "b/zz.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fixtures::set_mtime(fifo, clock.wall - 1s);
  auto adapter = JsonlAdapter::create(jsonl_config(), dir.path().string(), clock.clock());
  for (int scan = 0; scan < 2; ++scan) {
    const auto snap = poll_without_hanging(*adapter, fifo);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->task_status, TaskStatus::Running);
    EXPECT_EQ(snap->task_description, "Bash");
  }
}

// Lines nested deeper than the program's bound are skipped like any line that is not JSON.
TEST(JsonlAdapterFiles, LinesNestedPastTheBoundAreSkipped) {
  struct Case {
    std::size_t depth;  // of the newest line, its own object included
    TaskStatus status;
  };
  for (const Case c : {Case{framework::kMaxJsonDepth, TaskStatus::Waiting},
                       Case{framework::kMaxJsonDepth + 1, TaskStatus::Running},
                       Case{10'000, TaskStatus::Running}}) {
    fixtures::TempDir dir;
    fixtures::FakeClock clock;
    const std::string nested = std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']');
    fixtures::write_file(dir / "s.jsonl", R"({"type":"PreToolUse","tool_name":"Bash"})" "\n"
                                          R"({"type":"PermissionRequest","x":)" + nested + "}\n");
    fixtures::set_mtime(dir / "s.jsonl", clock.wall - 1s);
    const auto snap = JsonlAdapter::create(jsonl_config(), dir.path().string(), clock.clock())->poll();
    ASSERT_TRUE(snap.has_value()) << c.depth;
    EXPECT_EQ(snap->task_status, c.status) << c.depth;
  }
}

}  // namespace
