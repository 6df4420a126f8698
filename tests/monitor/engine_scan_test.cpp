// The engine's construction and its scan: fan-out under the deadline, result slots, tallies,
// superseded fallbacks, the process-table refresh, lock rules and the log lines.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "monitor/diag.h"
#include "monitor/engine.h"
#include "monitor/fallbacks.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"
#include "monitor/scan_log.h"
#include "monitor/update_json.h"
#include "support/adapter_fixtures.h"
#include "support/engine_fakes.h"

namespace {

using namespace monitor;
using namespace engine_fakes;
using std::chrono::milliseconds;

// The tests below build their engine on this fixture's manual clock, so time-based rules are
// reached by setting the clock rather than by sleeping. The scan deadline differs: tests with a
// hanging adapter never advance the clock, yet their pass still ends, so that wait runs on real
// time.
struct ScanFixture : ::testing::Test {
  DiagCapture diags;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  // Clears the captured lines after construction, so a test that compares all lines sees just what
  // its scans print. Tests that check the construction lines call make_engine themselves.
  std::shared_ptr<MonitorEngine> engine(const std::vector<FakeProvider>& providers, milliseconds deadline = milliseconds(5000),
                                        std::shared_ptr<ProcessTable> table = nullptr) {
    auto e = make_engine(providers, options_with(clock, deadline), std::move(table));
    diags.clear();
    return e;
  }

  // Returns copies in the order they were logged, so a result stays valid after the capture is
  // cleared. An empty vector means that no line matched.
  std::vector<std::string> lines_containing(std::string_view fragment) const {
    std::vector<std::string> found;
    for (const auto& line : diags.lines())
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    return found;
  }
};

using EngineConstruction = ScanFixture;

// The two totals in the last line count different things and are equal here by chance: four
// descriptions, and 2 + 0 + 1 + 1 = 4 adapters. The skipped provider still counts as configured.
TEST_F(EngineConstruction, LinesSummariesAndAdapterOrder) {
  diags.clear();
  auto a = fake_provider("a", "Alpha", 2, true);
  auto b = fake_provider("b", "Beta", 0, true);
  auto c = fake_provider("c", "Gamma", 1, true);   // only the fallback was made
  auto d = fake_provider("d", "Delta", 1, false);  // fallback table disabled or absent
  auto e = make_engine({a, b, c, d}, options_with(clock));

  EXPECT_EQ(diags.lines(), (std::vector<std::string>{
                               "monitor: loaded provider 'Alpha' (2 adapter(s))",
                               "monitor: skipped provider 'Beta' (not found on this system)",
                               "monitor: loaded provider 'Gamma' (1 adapter(s))",
                               "monitor: loaded provider 'Delta' (1 adapter(s))",
                               "monitor: 4 providers configured, 4 adapters active",
                           }));
  // The two numbers are all adapters and then the main ones, which leave out one process fallback
  // where the description has it enabled. So Alpha gives 2 and 1, Gamma 1 and 0, and Delta, with
  // no fallback, 1 and 1. The final flag marks a description that got no adapter.
  EXPECT_EQ(e->summaries(), (std::vector<ProviderSummary>{{"a", "Alpha", 2, 1, false},
                                                          {"b", "Beta", 0, 0, true},
                                                          {"c", "Gamma", 1, 0, false},
                                                          {"d", "Delta", 1, 1, false}}));
  EXPECT_EQ(e->adapter_provider_ids(), (std::vector<std::string>{"a", "a", "c", "d"}));
  // There is one result slot per adapter, not per provider, and each is empty until a scan fills
  // it.
  EXPECT_EQ(e->last_results(), std::vector<std::optional<ProviderSnapshot>>(4));

  // Adapter order is description order, then factory order.
  a.scripts[0]->answer(reading("a", "first", ActivityLevel::Inactive));
  a.scripts[1]->answer(reading("a-process", "second", ActivityLevel::Inactive, true));
  c.scripts[0]->answer(reading("c-process", "third", ActivityLevel::Inactive, true));
  d.scripts[0]->answer(reading("d", "fourth", ActivityLevel::Inactive));
  const auto update = e->scan();
  ASSERT_EQ(update.providers.size(), 4u);
  EXPECT_EQ(update.providers[0].provider_name, "first");
  EXPECT_EQ(update.providers[1].provider_name, "second");
  EXPECT_EQ(update.providers[2].provider_name, "third");
  EXPECT_EQ(update.providers[3].provider_name, "fourth");
}

TEST_F(EngineConstruction, SummariesFromDescriptionsThroughTheFactory) {
  // Passing nullopt leaves the fallback section out altogether, which is a different case from a
  // section that is present but disabled. Both must leave the main count equal to the adapter
  // count.
  auto config = [](std::string id, std::optional<bool> fallback) {
    ProviderConfig c;
    c.meta.id = id;
    c.meta.name = id + " name";
    c.activity.adapter = "process";
    if (fallback) {
      c.process_fallback.emplace();
      c.process_fallback->enabled = *fallback;
    }
    return c;
  };
  // The factory gives as many adapters as the id's length says, so every rule is reachable.
  const AdapterFactory factory = [](const ProviderConfig& c, const std::shared_ptr<ProcessTable>&) {
    AdapterList list;
    // The ids "x", "yy", "zzz" and "ww" give 0, 1, 2 and 1 adapters. An id must not be empty here,
    // because the subtraction is unsigned and would wrap round.
    for (std::size_t i = 0; i < c.meta.id.size() - 1; ++i)
      list.push_back(std::make_unique<FakeAdapter>(std::make_shared<AdapterScript>()));
    return list;
  };
  diags.clear();
  MonitorEngine e({config("x", true), config("yy", true), config("zzz", false), config("ww", std::nullopt)},
                  std::make_shared<StaticProcessTable>(), options_with(clock), factory);
  // With no adapters at all, "x" has a main count of 0 rather than -1: the fallback is taken off
  // only where there is an adapter to take it from. "yy" has one adapter and an enabled fallback,
  // so that adapter is taken to be the fallback.
  EXPECT_EQ(e.summaries(), (std::vector<ProviderSummary>{{"x", "x name", 0, 0, true},
                                                         {"yy", "yy name", 1, 0, false},
                                                         {"zzz", "zzz name", 2, 2, false},
                                                         {"ww", "ww name", 1, 1, false}}));
  EXPECT_EQ(e.adapter_provider_ids(), (std::vector<std::string>{"yy", "zzz", "zzz", "ww"}));
  EXPECT_EQ(diags.lines().back(), "monitor: 4 providers configured, 4 adapters active");
}

// Every reading carries its description's category, the process fallback's too, so that the
// pages and the summary tell an AI tool from a terminal by it rather than by its name.
TEST_F(EngineConstruction, ReadingsCarryTheirDescriptionsCategory) {
  // The engine makes its adapters through the factory, so the scripts are kept in a shared list
  // that the test can reach afterwards. They stand in creation order: 0 and 1 belong to the first
  // description, 2 and 3 to the second.
  auto scripts = std::make_shared<std::vector<std::shared_ptr<AdapterScript>>>();
  const AdapterFactory factory = [scripts](const ProviderConfig&, const std::shared_ptr<ProcessTable>&) {
    AdapterList list;
    for (int i = 0; i < 2; ++i) {
      scripts->push_back(std::make_shared<AdapterScript>());
      list.push_back(std::make_unique<FakeAdapter>(scripts->back()));
    }
    return list;
  };
  ProviderConfig codex;
  codex.meta = {"codex-cli", "Codex CLI", "ai_cli", 10};
  codex.process_fallback.emplace();
  ProviderConfig kitty;
  kitty.meta = {"kitty", "Kitty", "terminal", 10};
  MonitorEngine e({codex, kitty}, std::make_shared<StaticProcessTable>(), options_with(clock), factory);
  (*scripts)[0]->answer(reading("codex-cli", "Codex CLI", ActivityLevel::ActiveLow));
  (*scripts)[1]->answer(reading("codex-cli-process", "Codex CLI (process)", ActivityLevel::ActiveLow, true));
  (*scripts)[2]->answer(reading("kitty", "Kitty", ActivityLevel::ActiveLow));
  const MonitorUpdate u = e.scan();
  // Four adapters were made but the last script was given no answer, so three readings come back.
  ASSERT_EQ(u.providers.size(), 3u);
  EXPECT_EQ(u.providers[0].category, "ai_cli");
  // The fallback's reading has an id of its own, "codex-cli-process", so the category has to come
  // from the description that made the adapter and not from a lookup by reading id.
  EXPECT_EQ(u.providers[1].category, "ai_cli");
  EXPECT_EQ(u.providers[2].category, "terminal");
  EXPECT_EQ(to_json(u.providers[1]).at("category"), "ai_cli");
}

using Scan = ScanFixture;

// Having nothing to poll is not a failure of the pass: it still returns a full update and prints
// its line. The health is what reports the error level.
TEST_F(Scan, ZeroAdapters) {
  diags.clear();
  auto e = make_engine({}, options_with(clock));
  EXPECT_EQ(diags.lines(), (std::vector<std::string>{"monitor: 0 providers configured, 0 adapters active"}));
  diags.clear();
  const auto update = e->scan();
  EXPECT_TRUE(update.providers.empty());
  EXPECT_TRUE(update.active_tasks.empty());
  EXPECT_EQ(update.monitor_health.level, "error");
  EXPECT_EQ(update.monitor_health.message, "当前没有配置任何监控源。");
  EXPECT_EQ(update.movement, "idle");
  EXPECT_EQ(update.workflow_state, "idle");
  EXPECT_EQ(diags.lines(), (std::vector<std::string>{"monitor: scan — no active tools → idle  score=0"}));
}

TEST_F(Scan, AnEmptyAnswerEmptiesTheSlot) {
  auto p = fake_provider("a", "A", 1);
  auto e = engine({p});
  p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveHigh));
  EXPECT_EQ(e->scan().providers.size(), 1u);
  p.scripts[0]->answer(std::nullopt);
  const auto update = e->scan();
  EXPECT_TRUE(update.providers.empty());
  // An answer of nullopt overwrites the slot, whereas a late adapter leaves its slot as it was.
  // Without that difference a tool that has stopped reporting would be shown with its old reading
  // for good.
  EXPECT_EQ(e->last_results(), std::vector<std::optional<ProviderSnapshot>>(1));
  // It answered, with nothing to report: the source is healthy.
  EXPECT_EQ(update.monitor_health.source_states.at(0),
            (SourceState{"a", "A", "idle", 1, 1, "这个监控源健康，但当前没有活跃信号。"}));
  EXPECT_EQ(update.monitor_health.level, "ok");
  EXPECT_TRUE(lines_containing("timeout").empty());
}

// What the health says of sources whose adapters answer with or without a reading, and of those
// whose adapters do not answer.
TEST_F(Scan, HealthCountsAdaptersThatAnswered) {
  // The rows keep two things apart that both leave a reading out: an adapter that answered with
  // nothing, which counts as responding, and one that could not be polled, which does not.
  struct Case {
    const char* what;
    std::optional<ProviderSnapshot> main;
    std::optional<ProviderSnapshot> fallback;
    bool main_answers;  // false: held by someone else this pass
    std::string state;
    std::uint64_t responding;
  };
  const auto main = reading("x", "X", ActivityLevel::Inactive);
  const auto busy = reading("x", "X", ActivityLevel::ActiveMedium);
  const auto fallback = reading("x-process", "X (process)", ActivityLevel::ActiveLow, true);
  const Case cases[] = {
      {"program not running: the fallback found no process", main, std::nullopt, true, "idle", 2},
      {"busy main, no process", busy, std::nullopt, true, "active", 2},
      {"tool not installed: neither has a reading", std::nullopt, std::nullopt, true, "idle", 2},
      {"main did not answer, fallback did", std::nullopt, fallback, false, "degraded", 1},
      {"main did not answer, fallback found nothing", std::nullopt, std::nullopt, false, "degraded", 1},
  };
  for (const auto& c : cases) {
    auto p = fake_provider("x", "X", 2, true);
    auto e = engine({p});
    p.scripts[0]->answer(c.main);
    p.scripts[1]->answer(c.fallback);
    // The test thread holds the adapter's mutex for the whole pass, so the scan cannot poll that
    // adapter and must go on without it.
    if (!c.main_answers) e->adapter_mutex(0).lock();
    const auto health = e->scan().monitor_health;
    // The lock is released before the checks and before the engine goes out of scope at the end of
    // the loop body.
    if (!c.main_answers) e->adapter_mutex(0).unlock();
    EXPECT_EQ(health.source_states.at(0).state, c.state) << c.what;
    EXPECT_EQ(health.source_states.at(0).responding_adapters, c.responding) << c.what;
    EXPECT_EQ(health.responding_adapters, c.responding) << c.what;
    // One responding adapter out of two makes the source degraded, and that alone lifts the
    // overall level to warn. An idle source keeps it at ok.
    EXPECT_EQ(health.level, c.state == "degraded" ? "warn" : "ok") << c.what;
  }
}

TEST_F(Scan, ALateAdapterKeepsItsEarlierReadingWithTheTimeoutLine) {
  auto p = fake_provider("a", "A", 2);
  auto slow = fake_provider("s", "Slow", 1);
  // Wide enough that the adapters that do answer are in time on a loaded machine.
  auto e = engine({p, slow}, milliseconds(1000));
  p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveLow));
  p.scripts[1]->answer(reading("a-process", "A (process)", ActivityLevel::Inactive, true));
  const ProviderSnapshot earlier = reading("s", "Slow", ActivityLevel::ActiveHigh);
  slow.scripts[0]->answer(earlier);
  // This pass fills all three slots, which is what gives the late adapter an earlier reading to
  // fall back on.
  e->scan();
  EXPECT_TRUE(lines_containing("timeout").empty());

  // The slow adapter now hangs. The pass does not wait for it beyond the deadline.
  slow.scripts[0]->answer(reading("s", "Slow", ActivityLevel::Inactive));
  // From here on a poll of this adapter blocks until the gate is opened, so its worker outlives
  // the pass that started it.
  slow.scripts[0]->close_gate();
  MonitorUpdate update = e->scan();
  EXPECT_EQ(lines_containing("timeout"), (std::vector<std::string>{"monitor: scan timeout — 2/3 adapters responded"}));
  ASSERT_EQ(update.providers.size(), 3u);
  EXPECT_EQ(update.providers[2], earlier);
  // The old reading is still shown, but it does not count as a response. The health therefore says
  // unavailable for a source whose reading is in the same update.
  EXPECT_EQ(update.monitor_health.responding_adapters, 2u);
  EXPECT_EQ(update.monitor_health.source_states.at(1).state, "unavailable");
  EXPECT_EQ(update.monitor_health.source_states.at(1).responding_adapters, 0u);
  // The worker is still inside its poll. The engine neither joins nor kills it at the deadline.
  EXPECT_EQ(e->workers_running(), 1u);

  // While it hangs it is not polled again, and the others go on.
  p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveHigh));
  update = e->scan();
  // The two polls are the one that answered and the one that hangs. Polling again would only put
  // another worker behind the same stuck adapter.
  EXPECT_EQ(slow.scripts[0]->polls(), 2);
  EXPECT_EQ(update.providers.front().activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(update.providers.back(), earlier);
  EXPECT_EQ(lines_containing("timeout").size(), 2u);

  // Once it returns, its late answer is dropped and the next pass polls it again.
  slow.scripts[0]->open_gate();
  // The wait is for the worker to finish and not just for the gate to open, since a pass started
  // earlier could still find the adapter in use. The 30 seconds are a limit, not a delay.
  ASSERT_TRUE(fixtures::wait_until([&] { return e->workers_running() == 0; }, std::chrono::seconds(30)));
  // Slot 2 is the slow adapter's, after the two of the first provider. The answer that arrived
  // after its pass had ended was not written there.
  EXPECT_EQ(e->last_results().at(2), earlier);
  update = e->scan();
  EXPECT_EQ(slow.scripts[0]->polls(), 3);
  EXPECT_EQ(update.providers.back().activity, ActivityLevel::Inactive);
  EXPECT_EQ(update.monitor_health.level, "ok");
}

// Stopping: the pass that waits for a hung adapter ends at once, and the adapter is interrupted.
TEST_F(Scan, InterruptEndsTheWaitAndInterruptsTheAdapters) {
  auto stuck = fake_provider("s", "Stuck", 1);
  // The deadline is an hour, so the test can finish promptly only if the interrupt itself ends the
  // wait.
  auto e = engine({stuck}, milliseconds(3'600'000));
  stuck.scripts[0]->close_gate();
  // The interrupt has to release the blocked poll as well, or the worker would stay stuck after
  // the pass had returned.
  stuck.scripts[0]->open_gate_on_interrupt(true);
  auto pass = std::async(std::launch::async, [&] { return e->scan(); });
  // Waiting until the poll has begun makes the interrupt land while the adapter is hanging, not
  // before the pass has started it.
  stuck.scripts[0]->wait_for_polls(1);
  e->interrupt();
  pass.get();  // an hour if the wait were not cut short
  EXPECT_EQ(stuck.scripts[0]->interrupts(), 1);
  EXPECT_TRUE(lines_containing("timeout").empty());
}

TEST_F(Scan, AnAdapterThatNeverAnsweredInTimeHasNoReading) {
  auto slow = fake_provider("s", "Slow", 1);
  auto e = engine({slow}, milliseconds(100));
  slow.scripts[0]->answer(reading("s", "Slow", ActivityLevel::ActiveHigh));
  slow.scripts[0]->close_gate();
  // The scan runs on its own thread so that this one can watch for the timeout line and open the
  // gate only after it. That order makes the answer late for certain, whatever the machine's load.
  auto pass = std::async(std::launch::async, [&] { return e->scan(); });
  diags.wait_for("monitor: scan timeout — 0/1 adapters responded");
  slow.scripts[0]->open_gate();
  const auto update = pass.get();
  // There is no earlier reading to keep, and the late one is not taken, so the slot stays empty.
  EXPECT_TRUE(update.providers.empty());
  EXPECT_EQ(update.monitor_health.message, "已加载 1 个监控源，但这一轮没有任何监控结果返回。");
  EXPECT_EQ(update.monitor_health.level, "error");
}

// The main reading decides, not a comparison of the two: from medium upwards it drops the
// fallback, even one that reads high. At low or inactive the fallback is kept beside it.
TEST_F(Scan, SupersededFallbacks) {
  struct Case {
    const char* what;
    ProviderSnapshot main;
    ProviderSnapshot fallback;
    bool fallback_kept;
  };
  const Case cases[] = {
      {"busy main at medium", reading("x", "X", ActivityLevel::ActiveMedium),
       reading("x-process", "X (process)", ActivityLevel::ActiveHigh, true), false},
      {"busy main at high", reading("x", "X", ActivityLevel::ActiveHigh),
       reading("x-process", "X (process)", ActivityLevel::ActiveLow, true), false},
      {"main at low", reading("x", "X", ActivityLevel::ActiveLow),
       reading("x-process", "X (process)", ActivityLevel::ActiveHigh, true), true},
      // An editor-extension description: the main reading carries the variant's id.
      {"busy main under a variant id", reading("x-cline", "Cline", ActivityLevel::ActiveMedium),
       reading("x-process", "X (process)", ActivityLevel::ActiveMedium, true), false},
      {"idle main under a variant id", reading("x-cline", "Cline", ActivityLevel::Inactive),
       reading("x-process", "X (process)", ActivityLevel::ActiveMedium, true), true},
  };
  for (const auto& c : cases) {
    auto p = fake_provider("x", "X", 2, true);
    auto e = engine({p});
    p.scripts[0]->answer(c.main);
    p.scripts[1]->answer(c.fallback);
    const auto update = e->scan();
    // The main reading comes first because its adapter does, and dropping the fallback does not
    // disturb that order.
    ASSERT_EQ(update.providers.size(), c.fallback_kept ? 2u : 1u) << c.what;
    EXPECT_EQ(update.providers[0], c.main) << c.what;
    // Both count among the responding adapters and in the source's tally either way.
    EXPECT_EQ(update.monitor_health.responding_adapters, 2u) << c.what;
    EXPECT_EQ(update.monitor_health.source_states.at(0).responding_adapters, 2u) << c.what;
    EXPECT_EQ(update.monitor_health.source_states.at(0).state, "active") << c.what;
  }
}

// A tool whose process the fallback saw and now finds gone has ended: its busy reading reads done
// at once, not after the minute that dates it out. A tool whose process is never seen (another
// name, another machine) keeps its reading.
TEST_F(Scan, ABusyToolWhoseProcessIsGoneReadsDone) {
  // The readings are dated by subtracting from the wall clock, so it needs a base well after 1970.
  clock->set_wall_base(WallTime(std::chrono::milliseconds(1'800'000'000'000)));
  auto busy = [&](TaskStatus status, long long ago_ms) {
    ProviderSnapshot s = reading("x", "X", ActivityLevel::ActiveHigh);
    s.task_status = status;
    s.task_description = "Bash";
    s.active_session_count = 1;
    s.waiting_on = "等待用户批准或确认";
    // The date is relative to the clock at the moment of the call, so the same reading must be
    // given a larger age after the clock has moved.
    s.last_active_ts = epoch_ms(clock->wall()) - static_cast<std::uint64_t>(ago_ms);
    return s;
  };
  const ProviderSnapshot process = reading("x-process", "X (process)", ActivityLevel::ActiveLow, true);
  struct Case {
    const char* what;
    TaskStatus status;
    bool seen_before;
    bool gone;
    bool done;
  };
  const Case cases[] = {
      {"running, process gone", TaskStatus::Running, true, true, true},
      {"thinking, process gone", TaskStatus::Thinking, true, true, true},
      {"waiting, process gone", TaskStatus::Waiting, true, true, true},
      {"running, process still there", TaskStatus::Running, true, false, false},
      {"running, process never seen", TaskStatus::Running, false, true, false},
      {"an error stands", TaskStatus::Error, true, true, false},
  };
  for (const auto& c : cases) {
    auto p = fake_provider("x", "X", 2, true);
    auto e = engine({p});
    p.scripts[0]->answer(busy(c.status, 5'000));
    p.scripts[1]->answer(c.seen_before ? std::optional(process) : std::nullopt);
    e->scan();
    clock->advance(milliseconds(3000));
    // Three seconds have passed, so 8,000 ms ago is the same instant as 5,000 ms ago was in the
    // first pass. The tool has written nothing since, which is what lets the missing process count
    // as its end.
    p.scripts[0]->answer(busy(c.status, 8'000));
    // In the row where the process was never seen, both passes answer nullopt. Absence alone
    // proves nothing; the rule needs a pass that saw the process and a later one that did not.
    p.scripts[1]->answer(c.gone ? std::nullopt : std::optional(process));
    auto update = e->scan();
    ASSERT_FALSE(update.providers.empty()) << c.what;
    const auto& main = update.providers[0];
    // The whole reading must change together. A completed status with the old activity, session
    // count or wait reason would still look like a tool at work, and the movement would not fall
    // to idle.
    if (c.done) {
      EXPECT_EQ(main.task_status, TaskStatus::Completed) << c.what;
      EXPECT_EQ(main.activity, ActivityLevel::Inactive) << c.what;
      EXPECT_EQ(main.task_description, "进程已退出") << c.what;
      EXPECT_EQ(main.active_session_count, 0u) << c.what;
      EXPECT_FALSE(main.waiting_on) << c.what;
      EXPECT_EQ(update.movement, "idle") << c.what;
    } else {
      EXPECT_EQ(main.task_status, c.status) << c.what;
      EXPECT_EQ(main.activity, ActivityLevel::ActiveHigh) << c.what;
    }
  }

  // Once gone, a reading dated after the process went (another, unseen writer) is left alone,
  // and the process coming back ends the rule.
  auto p = fake_provider("x", "X", 2, true);
  auto e = engine({p});
  p.scripts[0]->answer(busy(TaskStatus::Running, 5'000));
  p.scripts[1]->answer(process);
  e->scan();
  p.scripts[1]->answer(std::nullopt);
  // The clock has not moved since the first pass, so the process going is what ends the tool, not
  // the age of its reading.
  EXPECT_EQ(e->scan().providers.at(0).task_status, TaskStatus::Completed);
  clock->advance(milliseconds(3000));
  // Say the process was found gone at T. The clock is now at T + 3,000 and the reading is dated T
  // + 2,000, later than the exit, so something else must have written it.
  p.scripts[0]->answer(busy(TaskStatus::Running, 1'000));
  EXPECT_EQ(e->scan().providers.at(0).task_status, TaskStatus::Running);
  // This reading is dated T - 6,000, before the exit, and would read as completed if the process
  // were still gone. It stays running because the process is there again.
  p.scripts[0]->answer(busy(TaskStatus::Running, 9'000));
  p.scripts[1]->answer(process);
  EXPECT_EQ(e->scan().providers.at(0).task_status, TaskStatus::Running);
}

// The function is called directly, with each reading filed under a description id. The first pair
// has the fallback ahead of its busy main reading, so the function must look at the whole list
// before it drops anything.
TEST_F(Scan, DropSupersededFallbacksGoesByDescriptionAndKeepsOrder) {
  const std::vector<FiledReading> readings{
      {"a", reading("a-process", "1", ActivityLevel::Inactive, true)},
      {"b", reading("b", "2", ActivityLevel::ActiveLow)},
      {"b", reading("b-process", "3", ActivityLevel::ActiveHigh, true)},
      {"c", reading("c-process", "4", ActivityLevel::Inactive, true)},
      {"a", reading("a-variant", "5", ActivityLevel::ActiveHigh)},
      // Another description's busy reading with c's id supersedes nothing of c.
      {"d", reading("c", "6", ActivityLevel::ActiveHigh)}};
  auto kept = drop_superseded_fallbacks(readings);
  std::vector<std::string> names;
  for (const auto& r : kept) names.push_back(r.provider_name);
  // Only "1" goes. "3" stays because its main reading is low, and "4" because the busy reading
  // with the id "c" is filed under "d".
  EXPECT_EQ(names, (std::vector<std::string>{"2", "3", "4", "5", "6"}));

  // A main reading that says its tool rests at its prompt leaves out the fallback's CPU too.
  ProviderSnapshot resting = reading("e", "7", ActivityLevel::Inactive);
  // An inactive main reading normally leaves the fallback in, as the "f" pair shows. This flag
  // makes the same level count as a definite statement, so the fallback "8" is dropped.
  resting.at_rest = true;
  kept = drop_superseded_fallbacks({{"e", resting}, {"e", reading("e-process", "8", ActivityLevel::ActiveLow, true)},
                                    {"f", reading("f", "9", ActivityLevel::Inactive)},
                                    {"f", reading("f-process", "10", ActivityLevel::ActiveLow, true)}});
  names.clear();
  for (const auto& r : kept) names.push_back(r.provider_name);
  EXPECT_EQ(names, (std::vector<std::string>{"7", "9", "10"}));
}

// The editor-extension description whose variant is busy while its editor's processes are too:
// one busy tool, not two.
TEST_F(Scan, ABusyVariantAndItsEditorsProcessesCountOnce) {
  auto ext = fake_provider("vscode-ai-extensions", "VS Code AI extensions", 2, true);
  auto e = engine({ext});
  ext.scripts[0]->answer(reading("vscode-cline", "Cline", ActivityLevel::ActiveHigh));
  ext.scripts[1]->answer(
      reading("vscode-ai-extensions-process", "VS Code AI extensions (process)", ActivityLevel::ActiveMedium, true));
  e->scan();
  // The score grows with the time a tool has been busy. The first pass starts that time and the
  // second measures 100 seconds of it.
  clock->advance(milliseconds(100'000));
  const auto update = e->scan();
  ASSERT_EQ(update.providers.size(), 1u);
  EXPECT_EQ(update.providers[0].provider_id, "vscode-cline");
  EXPECT_EQ(update.active_provider_count, 1u);
  EXPECT_EQ(update.movement, "run");  // 100 s with one tool; two would have made it sprint
}

TEST_F(Scan, ReadingsAreTalliedUnderTheDescriptionThatMadeTheirAdapter) {
  // A git description and an editor-extension description: their readings carry ids of their own.
  auto git = fake_provider("my-repo", "Repo", 1);
  auto ext = fake_provider("vscode", "VS Code extensions", 2, true);
  auto e = engine({git, ext});
  // This reading's id matches no description. Matching by id would leave "my-repo" with no
  // response and its reading with no source.
  git.scripts[0]->answer(git_reading("git-status", "Git Status", ActivityLevel::Inactive));
  ext.scripts[0]->answer(reading("cline", "Cline", ActivityLevel::ActiveLow));
  ext.scripts[1]->answer(reading("vscode-process", "VS Code extensions (process)", ActivityLevel::Inactive, true));
  const auto health = e->scan().monitor_health;
  ASSERT_EQ(health.source_states.size(), 2u);
  EXPECT_EQ(health.source_states[0],
            (SourceState{"my-repo", "Repo", "idle", 1, 1, "这个监控源健康，但当前没有活跃信号。"}));
  EXPECT_EQ(health.source_states[1],
            (SourceState{"vscode", "VS Code extensions", "active", 2, 2, "这个监控源健康，且当前有活跃信号。"}));
  EXPECT_EQ(health.level, "ok");
  EXPECT_EQ(health.message, "2 个监控源健康，其中 1 个当前有活跃信号。");
}

// No AI tool at work and one deleted file: the pet stays idle while the risk and the workflow
// still speak of the deletion.
TEST_F(Scan, ADirtyTreeFeedsRisksNotTheScore) {
  auto repo = fake_provider("my-repo", "My repo", 1);
  auto e = engine({repo});
  ProviderSnapshot tree = git_reading("my-repo", "My repo", ActivityLevel::ActiveHigh);
  tree.files_changed = 1;
  set_git_warning(tree, "检测到 1 个删除改动，请确认影响范围");
  repo.scripts[0]->answer(tree);
  // The passes reach past five minutes because a counted tool's score rises with time: elsewhere
  // in these tests one busy tool reaches "run" after 100 seconds. A git reading at the highest
  // level must still leave the score at 0 throughout.
  for (long long at : {0, 181'000, 301'000}) {
    clock->set(milliseconds(at));
    const auto update = e->scan();
    EXPECT_EQ(update.movement, "idle") << at;
    EXPECT_EQ(update.score, 0.0f) << at;
    EXPECT_EQ(update.workflow_state, "waiting_input") << at;
    ASSERT_EQ(update.risk_items.size(), 1u) << at;
    EXPECT_EQ(update.risk_items[0].title, "Git 删除改动");
    EXPECT_EQ(update.risk_items[0].source, "My repo");
    EXPECT_EQ(update.developer_summary, "Git 风险：存在删除改动");
  }
}

TEST_F(Scan, ProcessTableRefreshNeedsThreeWholeSeconds) {
  auto table = std::make_shared<StaticProcessTable>();
  auto e = engine({}, milliseconds(5000), table);
  // Each pair is the time of a pass and the refresh count after it. The first pass refreshes at
  // once. The interval then runs from the last refresh: 5,999 is 2,999 ms after the one at 3,000
  // and does nothing, while 6,000 refreshes. This happens even with no adapters to use the table.
  const std::pair<long long, std::uint64_t> passes[] = {{0, 1}, {2900, 1}, {3000, 2}, {5999, 2}, {6000, 3}, {9000, 4}};
  for (const auto& [at, refreshes] : passes) {
    clock->set(milliseconds(at));
    e->scan();
    EXPECT_EQ(table->refresh_count(), refreshes) << "pass at " << at << " ms";
  }
}

TEST_F(Scan, PoisonedProcessTableIsNotRefreshed) {
  auto table = std::make_shared<StaticProcessTable>();
  auto p = fake_provider("a", "A", 1);
  auto e = engine({p}, milliseconds(5000), table);
  p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveLow));
  // The first pass would normally refresh the table, so a count of 0 shows that the poisoned lock
  // was respected and not that the refresh was simply not due.
  table->lock().poison();
  const auto update = e->scan();
  EXPECT_EQ(table->refresh_count(), 0u);
  EXPECT_EQ(update.providers.size(), 1u);  // the pass goes on
}

TEST_F(Scan, HeldOrPoisonedAdapterGivesAnEmptyAnswer) {
  for (const bool poison : {false, true}) {
    auto p = fake_provider("a", "A", 2);
    auto e = engine({p});
    p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveHigh));
    p.scripts[1]->answer(reading("a", "B", ActivityLevel::ActiveLow));
    e->scan();
    // Both states lead to the same result within a pass. They differ in that a held mutex can be
    // released, while the poisoned one is left as it is.
    if (poison) {
      e->adapter_mutex(0).poison();
    } else {
      e->adapter_mutex(0).lock();
    }
    const auto update = e->scan();
    // The unlock comes before the ASSERT, because a failing ASSERT returns from the test and would
    // leave the mutex locked while the engine is destroyed.
    if (!poison) e->adapter_mutex(0).unlock();
    ASSERT_EQ(update.providers.size(), 1u) << poison;
    EXPECT_EQ(update.providers[0].provider_name, "B");
    // The earlier reading is gone, unlike that of a late adapter. The pass records an empty answer
    // at once, so there is no timeout line either, and the poll count of 1 shows that the adapter
    // was not touched.
    EXPECT_FALSE(e->last_results().at(0)) << poison;
    EXPECT_EQ(p.scripts[0]->polls(), 1) << poison;
    EXPECT_TRUE(lines_containing("timeout").empty());
  }
}

TEST_F(Scan, APollThatThrowsKeepsTheSlotThenPoisonsTheAdapter) {
  auto p = fake_provider("a", "A", 2);
  auto e = engine({p});
  const ProviderSnapshot first = reading("a", "A", ActivityLevel::ActiveHigh);
  p.scripts[0]->answer(first);
  p.scripts[1]->answer(reading("a", "B", ActivityLevel::Inactive));
  e->scan();
  p.scripts[0]->throw_on_poll(true);
  auto update = e->scan();
  // The exception stays inside the adapter's worker: the scan returns normally and the other
  // adapter is unaffected. The slot was not written, so the reading from the first pass is still
  // in it.
  EXPECT_EQ(update.providers.at(0), first);  // no answer this pass: like a late one, but without waiting
  EXPECT_TRUE(lines_containing("timeout").empty());
  // The poll was running under this mutex when it threw, and the poison is what later passes go
  // by.
  EXPECT_TRUE(e->adapter_mutex(0).poisoned());

  p.scripts[0]->throw_on_poll(false);
  update = e->scan();
  EXPECT_EQ(update.providers.size(), 1u);
  // The throwing pass kept the slot, but this one finds the mutex poisoned and files an empty
  // answer, so the old reading disappears one pass later. The script no longer throws, yet that
  // changes nothing.
  EXPECT_FALSE(e->last_results().at(0));
  EXPECT_EQ(p.scripts[0]->polls(), 2);  // never polled again
}

TEST_F(Scan, PoisonedResultAndTrackerLocksAreTakenAllTheSame) {
  auto p = fake_provider("a", "A", 1);
  auto e = engine({p});
  p.scripts[0]->answer(reading("a", "A", ActivityLevel::ActiveHigh));
  // These two locks guard the engine's own slots and score. Refusing them would leave a pass
  // without any result, so poison does not stop it here as it does for an adapter or the process
  // table.
  e->results_mutex().poison();
  e->tracker_mutex().poison();
  const auto update = e->scan();
  EXPECT_EQ(update.providers.size(), 1u);
  EXPECT_EQ(update.movement, "walk");
  EXPECT_EQ(update.score, 25.0f);
}

TEST_F(Scan, OneLogLinePerPass) {
  auto p = fake_provider("a", "Alpha", 2, true);
  auto q = fake_provider("b", "Beta", 1);
  auto e = engine({p, q});
  p.scripts[0]->answer(reading("a", "Alpha", ActivityLevel::ActiveMedium));
  p.scripts[1]->answer(reading("a-process", "Alpha (process)", ActivityLevel::ActiveHigh, true));
  q.scripts[0]->answer(reading("b-process", "Beta (process)", ActivityLevel::ActiveLow, true));
  // Alpha's fallback reads high but is superseded, so it is missing from the line. Beta's reading
  // has no main one beside it and stays, marked "fb". The tool count is the score's own figure and
  // not the length of the list, hence two names and one tool.
  e->scan();
  EXPECT_EQ(diags.lines(), (std::vector<std::string>{
                               "monitor: scan — active=[Alpha(ActiveMedium), Beta (process)(ActiveLow,fb)] → walk  "
                               "score=25  tools=1"}));
}

// A line that says what the last one said waits a minute; a change is printed at once.
TEST_F(Scan, LogLineOnChangeAndOnceAMinuteOtherwise) {
  auto p = fake_provider("a", "Alpha", 1);
  auto e = engine({p});
  const std::string idle = "monitor: scan — no active tools → idle  score=0";
  const std::string busy = "monitor: scan — active=[Alpha(ActiveHigh)] → walk  score=25  tools=1";
  p.scripts[0]->answer(reading("a", "Alpha", ActivityLevel::Inactive));
  struct Step {
    milliseconds after;
    ActivityLevel activity;
    std::vector<std::string> printed;
  };
  // The minute runs from the last printed line and not from the last pass. The passes fall at 0,
  // 3,000, 59,999 and 60,000 ms, and the suppressed ones in between do not restart it. At 66,000
  // ms idle was printed only six seconds before, but the last line said busy, so it counts as a
  // change.
  const Step steps[] = {
      {milliseconds(0), ActivityLevel::Inactive, {idle}},
      {milliseconds(3000), ActivityLevel::Inactive, {}},
      {milliseconds(56'999), ActivityLevel::Inactive, {}},  // 59.999 s after the printed one
      {milliseconds(1), ActivityLevel::Inactive, {idle}},    // a minute on
      {milliseconds(3000), ActivityLevel::ActiveHigh, {busy}},
      {milliseconds(0), ActivityLevel::ActiveHigh, {}},
      {milliseconds(3000), ActivityLevel::Inactive, {idle}},  // back: a change again
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock->advance(steps[i].after);
    p.scripts[0]->answer(reading("a", "Alpha", steps[i].activity));
    // Cleared for each step, so the comparison sees the lines of this pass alone.
    diags.clear();
    e->scan();
    EXPECT_EQ(lines_containing("monitor: scan"), steps[i].printed) << "step " << i;
  }
}

// The function is given readings and a score that need not agree, since it formats both as they
// are. Inactive readings are left out of the list, and a list without active ones gives the idle
// form.
TEST(ScanLogLine, Forms) {
  struct Case {
    std::vector<ProviderSnapshot> providers;
    ActivityScore score;
    const char* line;
  };
  // The score's fields are the tool count, the value, the movement and the cooldown flag. Values
  // print as whole numbers: 48.6 becomes 49 and 73.8 becomes 74, while 50.5, which a float holds
  // exactly, becomes 50.
  const Case cases[] = {
      {{}, {}, "monitor: scan — no active tools → idle  score=0"},
      {{reading("a", "A", ActivityLevel::Inactive)}, {}, "monitor: scan — no active tools → idle  score=0"},
      {{reading("n", "N", ActivityLevel::ActiveLow, true)},
       {1, 48.6f, Movement::Walk, true},
       "monitor: scan — active=[N(ActiveLow,fb)] → walk (cooldown)  score=49  tools=1"},
      {{reading("a", "A", ActivityLevel::ActiveHigh), reading("z", "Z", ActivityLevel::Inactive),
        reading("b", "B", ActivityLevel::ActiveMedium)},
       {2, 100.0f, Movement::Sprint, false},
       "monitor: scan — active=[A(ActiveHigh), B(ActiveMedium)] → sprint  score=100  tools=2"},
      // Ties go to even, as the float's exact value says.
      {{reading("a", "A", ActivityLevel::ActiveHigh)}, {1, 50.5f, Movement::Run, false},
       "monitor: scan — active=[A(ActiveHigh)] → run  score=50  tools=1"},
      {{reading("a", "A", ActivityLevel::ActiveHigh)}, {1, 73.8f, Movement::Run, false},
       "monitor: scan — active=[A(ActiveHigh)] → run  score=74  tools=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_log_line(c.providers, c.score), c.line);
}

TEST(EpochMs, WholeMillisecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // The 999,999 ns beyond the last whole millisecond are cut off; rounding would have given 124.
  EXPECT_EQ(epoch_ms(WallTime(nanoseconds(1'700'000'000'123'999'999))), 1'700'000'000'123u);
  // The result is unsigned, so a time before 1970 has to be held at 0 or it would wrap to a huge
  // value. One nanosecond before is the nearest such case.
  EXPECT_EQ(epoch_ms(WallTime(nanoseconds(-1))), 0u);
  EXPECT_EQ(epoch_ms(WallTime(seconds(-86400))), 0u);
  EXPECT_EQ(epoch_ms(WallTime()), 0u);
}

TEST_F(Scan, TimestampAndWorkflowReadTheWallClock) {
  auto p = fake_provider("a", "A", 1);
  auto e = engine({p});
  ProviderSnapshot done = reading("a", "A", ActivityLevel::Inactive);
  done.task_status = TaskStatus::Completed;
  // Exactly three minutes before the wall time set below. That is the last moment at which a
  // finished task still asks for review, so one millisecond more turns the workflow idle.
  done.last_active_ts = 1'700'000'000'000 - 180'000;
  p.scripts[0]->answer(done);
  clock->set_wall_base(WallTime(milliseconds(1'700'000'000'000)));
  auto update = e->scan();
  EXPECT_EQ(update.timestamp, 1'700'000'000'000u);
  EXPECT_EQ(update.workflow_state, "review");
  EXPECT_TRUE(update.reminder_needed);
  // Advancing the manual clock moves the wall time with it, and the timestamp and the workflow
  // both follow.
  clock->advance(milliseconds(1));
  update = e->scan();
  EXPECT_EQ(update.timestamp, 1'700'000'000'001u);
  EXPECT_EQ(update.workflow_state, "idle");
  EXPECT_FALSE(update.reminder_needed);

  clock->set_wall_base(WallTime(milliseconds(-5000)));
  EXPECT_EQ(e->scan().timestamp, 0u);
}

// Compares the whole serialized text, so a change in key order, in null against absent keys or in
// number format fails here even when the values are the same.
TEST_F(Scan, GoldenUpdate) {
  auto claude = fake_provider("claude", "Claude Code", 2, true);
  auto cursor = fake_provider("cursor", "Cursor", 0, true);
  auto git = fake_provider("repo", "Repo", 1);
  auto e = engine({claude, cursor, git});

  ProviderSnapshot main = reading("claude", "Claude Code", ActivityLevel::ActiveHigh);
  // One second before the scan's own timestamp of 1700000000000, which is where the clock stands
  // when no test has set its base.
  main.last_active_ts = 1'699'999'999'000;
  main.model_name = "claude-opus";
  main.task_status = TaskStatus::Thinking;
  main.task_description = "重构 scan";
  // The reading claims no sessions, yet the task in the expected text has activeSessions 1, while
  // the provider entry keeps the 0. The task list raises the count and the reading is passed on
  // unchanged.
  main.active_session_count = 0;
  main.task_id = "s-1";
  claude.scripts[0]->answer(main);
  // This superseded reading does not appear among the providers, but its adapter still counts: the
  // expected text has 2 of 2 responding for the source and 3 of 3 overall.
  claude.scripts[1]->answer(reading("claude-process", "Claude Code (process)", ActivityLevel::ActiveMedium, true));
  ProviderSnapshot status = git_reading("git-status", "Git Status", ActivityLevel::ActiveLow);
  status.files_changed = 12;
  // This text turns up three times in the update: in the provider entry, as the risk's detail and
  // in the developer summary.
  status.error_message = "当前有 12 个文件改动，建议先收束再继续";
  git.scripts[0]->answer(status);

  EXPECT_EQ(to_json_text(e->scan()),
            R"({"providers":[{"providerId":"claude","providerName":"Claude Code","activity":"active_high",)"
            R"("lastActiveTs":1699999999000,"linesAdded":null,"filesChanged":null,"modelName":"claude-opus",)"
            R"("taskStatus":"thinking","taskDescription":"重构 scan","errorMessage":null,"activeSessionCount":0,)"
            R"("taskId":"s-1"},)"
            R"({"providerId":"git-status","providerName":"Git Status","activity":"active_low","lastActiveTs":null,)"
            R"("linesAdded":null,"filesChanged":12,"modelName":null,"taskStatus":null,"taskDescription":null,)"
            R"("errorMessage":"当前有 12 个文件改动，建议先收束再继续","activeSessionCount":0,"taskKind":"git_status"}],)"
            R"("score":25.0,"movement":"walk","activeProviderCount":1,"timestamp":1700000000000,)"
            R"("activeTasks":[{"tool":"claude","name":"Claude Code","status":"thinking","description":"重构 scan",)"
            R"("progress":null,"filesAffected":0,"activeSessions":1,"modelName":"claude-opus","errorMessage":null,)"
            R"("taskId":"s-1"}],)"
            R"("workflowState":"working","workflowMessage":"工作流还在推进，我继续替你盯着。",)"
            R"("developerSummary":"Git 要看：当前有 12 个文件改动，建议先收束再继续",)"
            R"("reminderNeeded":false,)"
            R"("focusTask":{"title":"Claude Code","detail":"重构 scan","source":"claude","status":"thinking","taskId":"s-1"},)"
            R"("nextAction":"现在先别频繁切任务，等这一轮信号收束。",)"
            R"("riskItems":[{"level":"low","title":"Git 状态提示","detail":"当前有 12 个文件改动，建议先收束再继续",)"
            R"("source":"Git Status"}],"workflowConfidence":68,)"
            R"("monitorHealth":{"level":"warn","message":"监控源状态：活跃 2，空闲 0，降级 0，失联 0，跳过 1。",)"
            R"("expectedSources":3,"loadedSources":2,"skippedSources":1,"respondingSources":2,"degradedSources":0,)"
            R"("unavailableSources":0,"expectedAdapters":3,"respondingAdapters":3,"successfulAdapters":3,)"
            R"("sourceStates":[{"sourceId":"claude","sourceName":"Claude Code","state":"active","expectedAdapters":2,)"
            R"("respondingAdapters":2,"message":"这个监控源健康，且当前有活跃信号。"},)"
            R"({"sourceId":"cursor","sourceName":"Cursor","state":"skipped","expectedAdapters":0,)"
            R"("respondingAdapters":0,"message":"当前系统没有加载到这个监控源。"},)"
            R"({"sourceId":"repo","sourceName":"Repo","state":"active","expectedAdapters":1,"respondingAdapters":1,)"
            R"("message":"这个监控源健康，且当前有活跃信号。"}]}})");
  // The git reading is listed as active but not counted as a tool, so the line names two readings
  // and ends with one tool.
  EXPECT_EQ(diags.lines(), (std::vector<std::string>{
                               "monitor: scan — active=[Claude Code(ActiveHigh), Git Status(ActiveLow)] → walk  "
                               "score=25  tools=1"}));
}

}  // namespace
