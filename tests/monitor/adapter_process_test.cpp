/*
 * Checks how a list of processes becomes a tool's activity: which names and parents count, how
 * their summed CPU maps to a level, and what is reported just after the load drops. Most tests use
 * a table with fixed rows; new rows are set and then refreshed before the adapter is polled. The
 * adapter remembers its earlier polls, so the tests of finished work keep one adapter while they
 * change table and clock. One test derives CPU shares from tick counts, and the last reads real
 * child processes.
 */
#include "monitor/adapters/process_adapter.h"
#include "monitor/snapshot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <chrono>
#include <thread>

#include "case_name.h"
#include "support/adapter_fixtures.h"

namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using monitor::ActivityLevel;
using monitor::ProcessAdapter;
using monitor::ProcessEntry;
using monitor::ProcessMatchMode;
using monitor::ProviderConfig;
using monitor::StaticProcessTable;
using monitor::TaskStatus;

// The wall time moves only when a test changes it, while the steady clock is the machine's. The
// finished window below opens and closes by wall time alone.
struct FakeClock {
  std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1'800'000'000'000)};
  monitor::AdapterClock clock() {
    // The first function keeps a pointer to this object, so the clock must outlive the adapter
    // that uses it and stay where it is.
    return {[this] { return wall; }, [] { return std::chrono::steady_clock::now(); }};
  }
  std::uint64_t ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  }
};

ProviderConfig process_config(std::vector<std::string> names, std::optional<float> threshold = std::nullopt,
                              ProcessMatchMode mode = ProcessMatchMode::exact_or_contains) {
  ProviderConfig c;
  // Id and name show up in results: the fallback adapter derives "cursor-process" and "Cursor
  // (process)" from them, and the name also decides the wording of the description.
  c.meta = {"cursor", "Cursor", "editor", 5};
  c.detect.adapter = "process";
  c.activity.adapter = "process";
  c.activity.process = monitor::ProcessActivityConfig{std::move(names), threshold, mode};
  return c;
}

std::shared_ptr<StaticProcessTable> table_of(std::vector<ProcessEntry> list) {
  auto t = std::make_shared<StaticProcessTable>(std::move(list));
  // The first refresh is done here, so a test can poll the table at once.
  t->refresh();
  return t;
}

struct LevelCase {
  bool fallback;
  // The total over both matching processes, not the load of one.
  float cpu;
  ActivityLevel expected;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << (c.fallback ? "fallback, cpu " : "cpu ") << c.cpu; }

class ProcessThresholds : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ProcessThresholds, SumAgainstThreshold) {
  const auto& c = GetParam();
  ProviderConfig config = process_config({"tool"}, 5.0f);
  // No threshold is given, so the fallback rows are judged against its default of 20 and the
  // others against the 5 set above.
  config.process_fallback = monitor::ProcessFallbackConfig{true, {"tool"}, std::nullopt, std::nullopt, ProcessMatchMode::exact_or_contains};
  // Two processes share the sum.
  auto table = table_of({{10, 1, "tool", c.cpu / 2}, {11, 1, "tool", c.cpu / 2}, {12, 1, "other", 99.0f}});
  FakeClock clock;
  // Each process gets half the load and an unrelated one burns 99 percent. At 10.1 each half is
  // 5.05, which would be ActiveLow by itself; only the sum reaches ActiveMedium, and counting the
  // unrelated process would lift every row.
  auto adapter = c.fallback ? ProcessAdapter::create_fallback(config, table, clock.clock())
                            : ProcessAdapter::create(config, table, clock.clock());
  ASSERT_NE(adapter, nullptr);
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, c.expected) << "cpu " << c.cpu;
  EXPECT_EQ(snap->task_kind, "process_activity");
  EXPECT_EQ(snap->is_fallback, c.fallback);
  // Matching but quiet processes still give a snapshot, without a time or a description as long as
  // no activity came before.
  if (c.expected != ActivityLevel::Inactive) {
    EXPECT_EQ(snap->last_active_ts, clock.ms());
  } else {
    EXPECT_FALSE(snap->last_active_ts.has_value());
    EXPECT_FALSE(snap->task_description.has_value());
  }
}

// Both steps are strict. With a threshold of 5, a load of 5.0 is still inactive and 5.1 is low; at
// twice the threshold 10.0 is still low and 10.1 is medium. Nothing goes above medium, not even
// 500. The fallback rows follow the same pattern around 20 and 40.
INSTANTIATE_TEST_SUITE_P(Adapter, ProcessThresholds,
                         ::testing::Values(LevelCase{false, 5.0f, ActivityLevel::Inactive},
                                           LevelCase{false, 5.1f, ActivityLevel::ActiveLow},
                                           LevelCase{false, 10.0f, ActivityLevel::ActiveLow},
                                           LevelCase{false, 10.1f, ActivityLevel::ActiveMedium},
                                           LevelCase{false, 500.0f, ActivityLevel::ActiveMedium},
                                           LevelCase{true, 20.0f, ActivityLevel::Inactive},
                                           LevelCase{true, 30.0f, ActivityLevel::ActiveLow},
                                           LevelCase{true, 41.0f, ActivityLevel::ActiveMedium}),
                         [](const auto& info) {
                           // A test name may not contain a point, so 5.1 is rounded to 51 tenths
                           // and written cpu_5_1.
                           const long tenths = std::lround(info.param.cpu * 10);
                           return std::string(info.param.fallback ? "fallback_" : "") + "cpu_" + std::to_string(tenths / 10) +
                                  "_" + std::to_string(tenths % 10);
                         });

TEST(ProcessAdapter, BuildsFromTheRightTables) {
  auto table = table_of({});
  ProviderConfig none = process_config({});
  // With neither a process section nor a fallback there are no names to look for, and both
  // factories return null.
  none.activity.process.reset();
  EXPECT_EQ(ProcessAdapter::create(none, table), nullptr);
  EXPECT_EQ(ProcessAdapter::create_fallback(none, table), nullptr);

  // Main adapter without a process table: the fallback's names, but 5.0 and exact_or_contains.
  ProviderConfig borrowed = none;
  borrowed.process_fallback =
      monitor::ProcessFallbackConfig{false, {"codex"}, std::vector<std::string>{"Explorer"}, 50.0f, ProcessMatchMode::exact_only};
  auto main = ProcessAdapter::create(borrowed, table, {});
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->settings().names, std::vector<std::string>{"codex"});
  // The threshold of 50 and exact_only belong to the fallback and are not borrowed; the parent
  // exclusion is, in lower case.
  EXPECT_EQ(main->settings().cpu_active_threshold, 5.0f);
  EXPECT_EQ(main->settings().match_mode, ProcessMatchMode::exact_or_contains);
  EXPECT_EQ(main->settings().parent_exclude, std::vector<std::string>{"explorer"});
  EXPECT_EQ(main->settings().id, "cursor");
  EXPECT_FALSE(main->settings().fallback);
  // Being disabled stops the fallback adapter only; the main adapter above could still borrow its
  // names.
  EXPECT_EQ(ProcessAdapter::create_fallback(borrowed, table), nullptr) << "disabled fallback";

  borrowed.process_fallback->enabled = true;
  borrowed.process_fallback->cpu_active_threshold.reset();
  auto fb = ProcessAdapter::create_fallback(borrowed, table, {});
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->settings().id, "cursor-process");
  EXPECT_EQ(fb->settings().name, "Cursor (process)");
  // With its own threshold cleared the fallback uses 20, not the main adapter's 5. Its match mode
  // is kept.
  EXPECT_EQ(fb->settings().cpu_active_threshold, 20.0f);
  EXPECT_EQ(fb->settings().match_mode, ProcessMatchMode::exact_only);
  EXPECT_TRUE(fb->settings().fallback);
}

TEST(ProcessAdapter, MatchesLowerCaseOnBothSides) {
  // In contains mode the process name has to contain the entry, so code finds vscode-server.exe.
  // In exact mode the extension is part of the name, so node does not find node.exe. The last row
  // needs lower-casing beyond ASCII.
  struct Case {
    std::string entry;
    ProcessMatchMode mode;
    std::string process;
    bool matches;
  } cases[] = {
      {"node.exe", ProcessMatchMode::exact_only, "Node.exe", true},
      {"Node.exe", ProcessMatchMode::exact_only, "node.exe", true},  // entries are lower-cased too
      {"node", ProcessMatchMode::exact_only, "node.exe", false},
      {"code", ProcessMatchMode::exact_or_contains, "code.exe", true},
      {"code", ProcessMatchMode::exact_or_contains, "vscode-server.exe", true},
      {"CLAUDE", ProcessMatchMode::exact_or_contains, "claude", true},
      {"ÄRGER", ProcessMatchMode::exact_only, "ärger", true},
  };
  for (const auto& c : cases) {
    auto table = table_of({{10, std::nullopt, c.process, 50.0f}});
    auto adapter = ProcessAdapter::create(process_config({c.entry}, 5.0f, c.mode), table, {});
    // No match means no snapshot at all, so the presence of a value is the whole test; the load
    // plays no part.
    EXPECT_EQ(adapter->poll().has_value(), c.matches) << c.entry << " vs " << c.process;
  }
  auto table = table_of({{10, std::nullopt, "anything", 50.0f}});
  // An empty list matches nothing, rather than everything.
  EXPECT_FALSE(ProcessAdapter::create(process_config({}), table, {})->poll().has_value()) << "empty names";
}

TEST(ProcessAdapter, ParentExclusion) {
  ProviderConfig config = process_config({"tool"}, 5.0f);
  // The excluded parents are given in the fallback section, yet the main adapter obeys them too,
  // even with a process section of its own. The entry explorer also covers explorer.exe.
  config.process_fallback = monitor::ProcessFallbackConfig{true, {"tool"}, std::vector<std::string>{"explorer"}, std::nullopt,
                                                           ProcessMatchMode::exact_or_contains};
  // Only match under explorer.exe: nothing at all.
  auto only = table_of({{1, std::nullopt, "explorer.exe", 0.0f}, {10, 1, "tool", 50.0f}});
  EXPECT_FALSE(ProcessAdapter::create(config, only, {})->poll().has_value());
  EXPECT_FALSE(ProcessAdapter::create_fallback(config, only, {})->poll().has_value());
  // A parent missing from the table excludes nothing; a process without a parent neither.
  auto mixed = table_of({{1, std::nullopt, "explorer.exe", 0.0f}, {10, 1, "tool", 50.0f}, {11, 999, "tool", 3.0f},
                         {12, std::nullopt, "tool", 3.0f}});
  auto snap = ProcessAdapter::create(config, mixed, {})->poll();
  ASSERT_TRUE(snap.has_value());
  // The process under explorer.exe and its 50 percent are left out. The other two add up to 6.0,
  // above the threshold of 5 but not above 10.
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveLow);
  EXPECT_EQ(snap->task_description, "进程活动：2 个匹配进程，CPU 6.0%");
}

TEST(ProcessAdapter, JustFinishedWindowNamesThePreviousCount) {
  auto table = std::make_shared<StaticProcessTable>(
      std::vector<ProcessEntry>{{10, std::nullopt, "tool", 4.0f}, {11, std::nullopt, "tool", 4.0f}});
  table->refresh();
  FakeClock clock;
  auto adapter = ProcessAdapter::create(process_config({"tool"}, 5.0f), table, clock.clock());
  auto active = adapter->poll();
  // 4 and 4 make 8 percent, just enough to count as active and open the finished window.
  ASSERT_EQ(active->activity, ActivityLevel::ActiveLow);
  const std::uint64_t active_at = clock.ms();

  // Three processes now, with 1 percent between them. The different count shows which poll the
  // message takes its number from.
  table->set_next({{10, std::nullopt, "tool", 0.5f}, {11, std::nullopt, "tool", 0.5f}, {12, std::nullopt, "tool", 0.0f}});
  table->refresh();
  clock.wall += 60s;
  auto finished = adapter->poll();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->activity, ActivityLevel::Inactive);
  EXPECT_EQ(finished->task_status, TaskStatus::Completed);
  // The time stays that of the last active poll, 60 s back, and does not move with later quiet
  // polls.
  EXPECT_EQ(finished->last_active_ts, active_at);
  // Two, although three are running now: the number comes from the poll before.
  EXPECT_EQ(finished->task_description, "进程刚收尾：2 个进程刚安静下来");

  clock.wall += 60s;  // the count of the previous poll (3) is named now
  EXPECT_EQ(adapter->poll()->task_description, "进程刚收尾：3 个进程刚安静下来");

  // A poll that finds nothing changes nothing.
  table->set_next({});
  table->refresh();
  EXPECT_FALSE(adapter->poll().has_value());
  table->set_next({{10, std::nullopt, "tool", 0.0f}});
  table->refresh();
  // One process is running, but the message still says 3, because the empty poll in between did
  // not overwrite the remembered count.
  EXPECT_EQ(adapter->poll()->task_description, "进程刚收尾：3 个进程刚安静下来");

  // Counted from the active poll, not from the last one. At 120 s the window was still open; at
  // 181 s it has closed, and status, time and description are gone.
  clock.wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(active_at)) + 181s;
  auto quiet = adapter->poll();
  EXPECT_EQ(quiet->activity, ActivityLevel::Inactive);
  EXPECT_FALSE(quiet->task_status.has_value());
  EXPECT_FALSE(quiet->last_active_ts.has_value());
  EXPECT_FALSE(quiet->task_description.has_value());
}

// Processes whose CPU times the test gives, measured as the system table measures /proc.
class MeteredTable : public monitor::ProcessTable {
 public:
  struct Process {
    std::uint32_t pid;
    std::uint64_t started_s;  // since boot
    // A running total since the process started, as the system keeps it. The test adds to it and
    // never sets it back.
    std::uint64_t cpu_ticks = 0;
  };
  static constexpr std::uint64_t kTicks = 100;
  std::vector<Process> processes;
  // Seconds since boot, on the same scale as started_s.
  std::uint64_t now_s = 0;

 protected:
  // Supplies the rows for a refresh. The meter answers in the order of the samples, so use[i]
  // belongs to processes[i].
  std::vector<ProcessEntry> read_processes() override {
    std::vector<monitor::CpuSample> samples;
    for (const auto& p : processes) samples.push_back({p.pid, p.started_s * kTicks, p.cpu_ticks});
    const auto use = meter_.measure(now_s * 1'000'000'000ull, samples);
    std::vector<ProcessEntry> out;
    for (std::size_t i = 0; i < processes.size(); ++i) out.push_back({processes[i].pid, 1u, "codex", use[i]});
    return out;
  }

 private:
  // Lives as long as the table, because a share is worked out between two refreshes and needs the
  // earlier reading.
  monitor::CpuMeter meter_{kTicks, std::chrono::seconds(60)};
};

// Codex CLI started on a loaded machine: its window and, 7 s later, its daemon burn CPU for over
// 30 s before the prompt is ready. Until the user asks something, the fallback reads no task, and
// certainly none that just finished; the user's task afterwards reads active, then finished.
TEST(ProcessAdapter, AStartUpUnderLoadIsNoTaskThatJustFinished) {
  struct Step {
    int window, daemon;  // percent of a core over the 5 s before the step; daemon -1: not running
    ActivityLevel activity;
    std::optional<TaskStatus> status = std::nullopt;
  };
  // The total alone does not decide. 60 and 87 percent during start-up read Inactive, while 30 and
  // 60 after the prompt read ActiveMedium. Both processes have gone quiet in between, and that
  // quiet must not be reported as a finished task; the drop after the prompt must.
  const Step steps[] = {
      {87, -1, ActivityLevel::Inactive}, {74, 0, ActivityLevel::Inactive},  {74, 80, ActivityLevel::Inactive},
      {60, 87, ActivityLevel::Inactive}, {40, 74, ActivityLevel::Inactive}, {2, 70, ActivityLevel::Inactive},
      {1, 60, ActivityLevel::Inactive},  {1, 1, ActivityLevel::Inactive},   {1, 1, ActivityLevel::Inactive},
      // The prompt.
      {30, 60, ActivityLevel::ActiveMedium}, {40, 50, ActivityLevel::ActiveMedium},
      {1, 1, ActivityLevel::Inactive, TaskStatus::Completed}};
  ProviderConfig config;
  config.meta = {"codex-cli", "Codex CLI", "ai_cli", 10};
  config.process_fallback =
      monitor::ProcessFallbackConfig{true, {"codex"}, std::nullopt, std::nullopt, ProcessMatchMode::exact_only};
  auto table = std::make_shared<MeteredTable>();
  FakeClock clock;
  auto adapter = ProcessAdapter::create_fallback(config, table, clock.clock());
  ASSERT_NE(adapter, nullptr);
  table->now_s = 1002;
  table->processes = {{100, 1000}};
  ASSERT_TRUE(table->refresh());
  // The first poll sees a process two seconds old with no CPU time yet.
  ASSERT_EQ(adapter->poll()->activity, ActivityLevel::Inactive);
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    const Step& s = steps[k];
    // The table's time and the adapter's wall clock have to advance together, 5 s a step.
    table->now_s += 5;
    clock.wall += 5s;
    // At 100 ticks a second, 5 s of a full core are 500 ticks, so one percent is 5 ticks: 87
    // percent adds 435.
    table->processes[0].cpu_ticks += static_cast<std::uint64_t>(s.window) * 5;
    // Adds the daemon once, when its first step comes, with a start one second before the refresh.
    // It has to come before the next line, which indexes the second process.
    if (s.daemon >= 0 && table->processes.size() == 1) table->processes.push_back({101, table->now_s - 1});
    if (s.daemon >= 0) table->processes[1].cpu_ticks += static_cast<std::uint64_t>(s.daemon) * 5;
    ASSERT_TRUE(table->refresh());
    const auto snap = adapter->poll();
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->activity, s.activity) << "step " << k;
    EXPECT_EQ(snap->task_status, s.status) << "step " << k << ": " << snap->task_description.value_or("");
  }
  // Polled again without a refresh: both processes are still counted, and the wording is the one
  // for terminals.
  EXPECT_EQ(adapter->poll()->task_description, "终端刚收尾：2 个进程刚安静下来");
}

TEST(ProcessAdapter, LabelAndOneDecimal) {
  auto table = table_of({{10, std::nullopt, "wt", 12.345f}});
  ProviderConfig config = process_config({"wt"}, 5.0f);
  // The name selects the wording: Windows Terminal and Codex CLI are described as terminals, while
  // Cursor in the earlier tests is described as a process. 12.345 is shown with one decimal.
  config.meta.name = "Windows Terminal";
  EXPECT_EQ(ProcessAdapter::create(config, table, {})->poll()->task_description, "终端活动：1 个匹配进程，CPU 12.3%");
  config.meta.name = "Codex CLI";
  EXPECT_EQ(ProcessAdapter::create(config, table, {})->poll()->task_description, "终端活动：1 个匹配进程，CPU 12.3%");
}

TEST(ProcessAdapter, PoisonedTableGivesNothing) {
  auto table = table_of({{10, std::nullopt, "tool", 50.0f}});
  auto adapter = ProcessAdapter::create(process_config({"tool"}), table, {});
  // The row matches and is busy, so the missing snapshot can only come from the poisoned lock.
  table->lock().poison();
  EXPECT_FALSE(adapter->poll().has_value());
}

// Real processes with chosen names, read through /proc. The names carry this test's pid, so
// another run of the suite on the same machine never adds to the counts.
TEST(ProcessAdapter, FindsRealChildrenAndExcludesByRealParent) {
  // At most nine characters, within the 15 that Linux keeps of a process's comm name.
  const std::string tool = "WobT" + std::to_string(::getpid() % 100000);
  std::string lower = tool;
  // The table reports names in lower case, so the searches below need this form. The cast matters
  // because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Declared before the children, so it is destroyed after them and their programs stay in place
  // while they run.
  fixtures::TempDir dir;
  fs::copy_file("/bin/sleep", dir / tool);
  // The trailing command keeps the shell from replacing itself with the tool, as some shells do
  // for a last command. The tool then has a living parent named wobparent.
  const std::string inner = fixtures::shell_quote((dir / tool).string()) + " 300; :";
  fixtures::NamedChild parent(dir.path(), "wobparent", "/bin/sh", {"-c", inner});
  fixtures::NamedChild direct(dir.path(), lower + "-direct", "/bin/sleep", {"300"});

  auto table = monitor::make_system_process_table();
  // A limit on the wait: if the processes never settle, the assertions after the loop fail instead
  // of the test hanging.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  auto count_named = [&](const std::string& n) {
    std::size_t k = 0;
    const auto snap = table->snapshot();
    for (const auto& p : *snap) k += p.name == n;
    return k;
  };
  // Wait until the shell has started its child and both have gone quiet: the CPU share of a
  // process is measured between two refreshes, and the one that saw it start counts its exec.
  auto settled = [&] {
    const auto snap = table->snapshot();
    std::size_t seen = 0;
    for (const auto& p : *snap) {
      // Tests for a prefix, which covers the copied tool and the direct child, whose name goes on
      // after it.
      if (p.name.rfind(lower, 0) != 0) continue;
      if (p.cpu_percent >= 1.0f) return false;
      ++seen;
    }
    return seen == 2;
  };
  // Refreshes before the first check, as the snapshot must already show both processes.
  do {
    std::this_thread::sleep_for(50ms);
    table->refresh();
  } while (!settled() && std::chrono::steady_clock::now() < give_up);
  ASSERT_EQ(count_named(lower), 1u);
  ASSERT_TRUE(settled());

  ProviderConfig config = process_config({tool}, 5.0f);
  // The parent is written in capitals and still has to match the running wobparent.
  config.process_fallback = monitor::ProcessFallbackConfig{true, {lower}, std::vector<std::string>{"WOBPARENT"},
                                                           std::nullopt, ProcessMatchMode::exact_only};
  auto both = ProcessAdapter::create(config, table, {})->poll();
  ASSERT_TRUE(both.has_value()) << "the direct child still counts";
  EXPECT_EQ(both->activity, ActivityLevel::Inactive);
  auto fallback = ProcessAdapter::create_fallback(config, table, {})->poll();
  EXPECT_FALSE(fallback.has_value()) << "exact_only: only the copied tool, whose parent is excluded";
  direct.stop();
  table->refresh();
  // With the direct child gone, the one name left that matches is the tool under the excluded
  // parent. This confirms that the earlier snapshot rested on the direct child.
  EXPECT_FALSE(ProcessAdapter::create(config, table, {})->poll().has_value());
}

}  // namespace
