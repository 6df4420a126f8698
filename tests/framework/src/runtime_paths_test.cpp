/*
 * Tests two separate parts: the worker runtime that runs spawned tasks, and the lookup of
 * resource, data and executable folders. The runtime tests use latches to force the order of
 * tasks, so they do not depend on sleeps. The folder tests pass in a made-up environment and
 * program folder, so the results do not change with the user's own settings.
 */
#include <framework/paths.h>
#include <framework/runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

TEST(Runtime, RunsTasksConcurrentlyAndSurvivesAThrowingTask) {
  framework::Runtime rt(2);
  std::latch both(2);
  std::atomic<int> done{0};
  // Queued first: if the exception cost a worker, one worker would be left for two tasks that must
  // meet.
  rt.spawn([] { throw std::runtime_error("boom"); });
  // Two tasks that each wait for the other: only finishes when they run at the same time.
  for (int i = 0; i < 2; ++i)
    rt.spawn([&] {
      both.arrive_and_wait();
      ++done;
    });
  rt.shutdown();
  EXPECT_EQ(done.load(), 2);
  EXPECT_FALSE(rt.spawn([] {}));
}

TEST(Runtime, ShutdownRunsWhatIsQueued) {
  std::atomic<int> n{0};
  {
    framework::Runtime rt(1);
    for (int i = 0; i < 50; ++i) rt.spawn([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(Runtime, ShutdownWaitsNoLongerThanItsLimitForABlockedTask) {
  // The blocked task's state outlives the runtime: the task goes on after shutdown returns.
  auto release = std::make_shared<std::latch>(1);
  // Waiting on this latch below makes sure the stuck task already holds one of the two workers
  // before the next task is queued.
  auto started = std::make_shared<std::latch>(1);
  auto later = std::make_shared<std::atomic<int>>(0);
  {
    framework::Runtime rt(2);
    rt.spawn([release, started] {
      started->count_down();
      release->wait();
    });
    started->wait();
    rt.spawn([later] { ++*later; });  // a free worker still runs what is queued
    rt.shutdown(std::chrono::milliseconds(300));  // returns although one task never ends
    EXPECT_EQ(later->load(), 1);
    EXPECT_FALSE(rt.spawn([] {}));
  }
  release->count_down();
}

// The lookup owns a copy of the map. A missing key gives nullopt but an empty value gives "",
// which the last folder case relies on: an empty APP_RES counts as unset.
framework::Paths::Env env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Paths, ResourceAndDataFolders) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string resource;
    std::string data;  // "ERR" for a failure
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/opt/w/resources", "/home/u/.local/share/com.example.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}}, "/opt/w/resources", "/x/data/com.example.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/opt/w/resources", "/home/u/.local/share/com.example.app"},
      {{{"HOME", "/home/u"}, {"APP_RES", "/elsewhere"}}, "/elsewhere", "/home/u/.local/share/com.example.app"},
      {{{"APP_RES", ""}}, "/opt/w/resources", "ERR"},
  };
  for (const auto& c : cases) {
    framework::Paths p("com.example.app", "APP_RES", env_of(c.env), std::filesystem::path("/opt/w"));
    EXPECT_EQ(p.resource_dir().value(), c.resource);
    auto d = p.app_data_dir();
    EXPECT_EQ(d ? d->string() : std::string("ERR"), c.data);
  }
}

TEST(Paths, ExecutableFolderOfThisProcess) {
  // With no environment or program folder passed in, the folder comes from the running test
  // program itself.
  framework::Paths p("id", "");
  auto dir = p.executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(*dir / "framework_tests"));
}

}  // namespace

namespace {

TEST(Runtime, ShutdownFromOneOfItsOwnTasks) {
  auto rt = std::make_shared<framework::Runtime>(2);
  std::latch done(1);
  rt->spawn([&] {
    rt->shutdown();  // must neither deadlock nor end the process
    done.count_down();
  });
  done.wait();
  // Ends the runtime while done still exists; locals go in reverse order, so otherwise the latch
  // would be destroyed before the workers.
  rt.reset();
}

}  // namespace
