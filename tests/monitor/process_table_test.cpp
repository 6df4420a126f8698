#include "monitor/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "support/adapter_fixtures.h"

namespace {

using monitor::ProcessEntry;

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& list, pid_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == static_cast<std::uint32_t>(pid); });
  return it == list.end() ? nullptr : &*it;
}

TEST(ProcessTable, EmptyBeforeFirstRefresh) {
  auto table = monitor::make_system_process_table();
  auto snap = table->snapshot();
  ASSERT_TRUE(snap.has_value());
  EXPECT_TRUE(snap->empty());
  EXPECT_EQ(table->refresh_count(), 0u);
}

TEST(ProcessTable, ReadsNamesParentsAndDropsEndedProcesses) {
  fixtures::TempDir dir;
  // Mixed case and a name longer than the kernel's 15-byte comm.
  fixtures::NamedChild shortName(dir.path(), "WobTool", "/bin/sleep", {"300"});
  fixtures::NamedChild longName(dir.path(), "wobbin-long-process-name", "/bin/sleep", {"300"});
  auto table = monitor::make_system_process_table();
  ASSERT_TRUE(table->refresh());
  auto snap = *table->snapshot();

  const ProcessEntry* a = find_pid(snap, shortName.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "wobtool");
  ASSERT_TRUE(a->ppid.has_value());
  EXPECT_EQ(*a->ppid, static_cast<std::uint32_t>(::getpid()));
  const ProcessEntry* b = find_pid(snap, longName.pid());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "wobbin-long-process-name");
  const ProcessEntry* self = find_pid(snap, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->cpu_percent, 0.0f) << "no CPU before a second refresh";

  shortName.stop();
  ASSERT_TRUE(table->refresh());
  snap = *table->snapshot();
  EXPECT_EQ(find_pid(snap, shortName.pid()), nullptr);
  EXPECT_NE(find_pid(snap, longName.pid()), nullptr);
  EXPECT_EQ(table->refresh_count(), 2u);
}

TEST(ProcessTable, CpuUseIsMeasuredSinceThePreviousRefresh) {
  fixtures::TempDir dir;
  fixtures::NamedChild busy(dir.path(), "wobbusy", "/bin/sh", {"-c", "while :; do :; done"});
  fixtures::NamedChild idle(dir.path(), "wobidle", "/bin/sleep", {"300"});
  // No start-up grace: the children are only just started; every refresh measures.
  auto table = monitor::make_system_process_table(std::chrono::seconds(0), std::chrono::seconds(0));
  // The same children through a table that counts start-up as no work.
  auto starting = monitor::make_system_process_table(std::chrono::seconds(60), std::chrono::seconds(0));
  ASSERT_TRUE(table->refresh());
  ASSERT_TRUE(starting->refresh());
  const long long start = fixtures::cpu_ticks_of(busy.pid());
  // Wait for the busy child to burn a measurable amount of CPU (a condition, not a delay).
  while (fixtures::cpu_ticks_of(busy.pid()) < start + 20) {
  }
  ASSERT_TRUE(table->refresh());
  ASSERT_TRUE(starting->refresh());
  auto snap = *table->snapshot();
  const ProcessEntry* b = find_pid(snap, busy.pid());
  const ProcessEntry* i = find_pid(snap, idle.pid());
  ASSERT_NE(b, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_GT(b->cpu_percent, 1.0f);
  EXPECT_LE(b->cpu_percent, 100.0f * static_cast<float>(::sysconf(_SC_NPROCESSORS_ONLN)) + 5.0f);
  EXPECT_LT(i->cpu_percent, b->cpu_percent);
  // Busy since its start, it is still starting: no CPU counts, so its start never reads as a task.
  const auto young_snap = *starting->snapshot();
  const ProcessEntry* young = find_pid(young_snap, busy.pid());
  ASSERT_NE(young, nullptr);
  EXPECT_EQ(young->cpu_percent, 0.0f);
}

// One process refreshed every 5 s: the CPU share it used in each interval, and what the meter
// counts. Its life starts `age_s` before the first refresh; at `restart` the pid goes to a new
// process started just after the previous refresh.
struct MeterCase {
  const char* name;
  int cap_s;
  int age_s;
  std::vector<int> used;     // percent of a core, per interval
  std::vector<int> counted;  // what the meter gives for it
  int restart = -1;
};
void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }

class CpuMeterStartUp : public ::testing::TestWithParam<MeterCase> {};

TEST_P(CpuMeterStartUp, CountsFromTheFirstRestOrTheCap) {
  const MeterCase& c = GetParam();
  ASSERT_EQ(c.used.size(), c.counted.size());
  constexpr std::uint64_t kTicks = 100, kStep = 5;
  monitor::CpuMeter meter(kTicks, std::chrono::seconds(c.cap_s));
  const std::uint64_t boot_s = 1000;  // the first refresh, after boot (ages up to that)
  monitor::CpuSample sample{42, (boot_s - static_cast<std::uint64_t>(c.age_s)) * kTicks, 0};
  auto at = [&](std::size_t k) { return (boot_s + k * kStep) * 1'000'000'000ull; };
  ASSERT_EQ(meter.measure(at(0), std::span(&sample, 1)), std::vector<float>{0.0f}) << c.name;
  for (std::size_t k = 0; k < c.used.size(); ++k) {
    if (static_cast<int>(k) == c.restart) sample = {42, (boot_s + k * kStep + 1) * kTicks, 0};
    sample.cpu_ticks += static_cast<std::uint64_t>(c.used[k]) * kStep;  // percent x 5 s x 100 ticks/s
    const auto got = meter.measure(at(k + 1), std::span(&sample, 1));
    EXPECT_FLOAT_EQ(got.at(0), static_cast<float>(c.counted[k])) << c.name << ", interval " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CpuMeterStartUp,
    ::testing::Values(
        // Codex CLI on a loaded machine: 35 s of start-up, then quiet at its prompt, then a task.
        MeterCase{"long_start_up_then_rest", 60, 0, {80, 74, 87, 60, 74, 74, 70, 2, 1, 3, 90, 90, 1},
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 90, 90, 1}},
        // Claude Code at its welcome screen: a little CPU at first, then quiet.
        MeterCase{"quiet_start_up", 60, 0, {40, 12, 2, 1, 60}, {0, 0, 0, 0, 60}},
        // Codex CLI waits at its hook review for one interval, then goes on starting.
        MeterCase{"one_quiet_interval_within_start_up", 60, 0, {80, 2, 70, 70, 1, 1, 60}, {0, 0, 0, 0, 0, 0, 60}},
        // Busy from its start and never resting: counts once intervals begin 60 s into its life.
        MeterCase{"busy_from_start_counts_after_cap", 60, 0, std::vector<int>(14, 50),
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 50}},
        MeterCase{"cap_reached_between_refreshes", 60, 3, std::vector<int>(13, 50),
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50}},
        // Older than the cap when first seen: counts from its second refresh.
        MeterCase{"running_before_the_monitor", 60, 900, {50, 2, 70}, {50, 2, 70}},
        MeterCase{"no_start_up", 0, 0, {50, 2, 70}, {50, 2, 70}},
        // A new process under an old pid starts anew.
        MeterCase{"pid_reused", 60, 0, {2, 2, 50, 80, 2, 2, 80}, {0, 0, 50, 0, 0, 0, 80}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is read every 3 s; CPU is measured only over intervals of 5 s or more, so a short burst
// is averaged as before and a read in between repeats the last whole interval.
TEST(CpuMeter, ReadsWithinFiveSecondsKeepTheLastWholeInterval) {
  constexpr std::uint64_t kTicks = 100, s = 1'000'000'000ull;
  monitor::CpuMeter meter(kTicks, std::chrono::seconds(0));
  monitor::CpuSample p{42, 0, 0};
  meter.measure(1000 * s, std::span(&p, 1));
  p.cpu_ticks += 300;  // 3 s of a core in 3 s
  EXPECT_EQ(meter.measure(1003 * s, std::span(&p, 1)), std::vector<float>{0.0f});
  p.cpu_ticks += 0;  // then quiet: 3 s of CPU over the 6 s since the interval began
  EXPECT_FLOAT_EQ(meter.measure(1006 * s, std::span(&p, 1)).at(0), 50.0f);
  EXPECT_FLOAT_EQ(meter.measure(1009 * s, std::span(&p, 1)).at(0), 50.0f);
  EXPECT_FLOAT_EQ(meter.measure(1012 * s, std::span(&p, 1)).at(0), 0.0f);
  // A process first seen between two whole intervals counts nothing until the next one.
  monitor::CpuSample both[] = {p, {43, 0, 500}};
  EXPECT_EQ(meter.measure(1015 * s, both), (std::vector<float>{0.0f, 0.0f}));
}

// A process list kept by hand that counts what the scan reads of each pid.
class FakeSource : public monitor::ProcessSource {
 public:
  struct Proc {
    std::uint64_t identity;
    Stat stat;
    std::string full;  // what argv[0] or the executable would give
  };
  std::map<std::uint32_t, Proc> procs;
  std::map<std::uint32_t, int> stat_reads, name_reads;
  std::uint64_t now = 1000ull * 1'000'000'000ull;  // 1000 s after boot

  std::vector<Listed> list() override {
    std::vector<Listed> out;
    for (const auto& [pid, p] : procs) out.push_back({pid, p.identity});
    return out;
  }
  std::optional<Stat> stat(std::uint32_t pid) override {
    ++stat_reads[pid];
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second.stat;
  }
  std::string full_name(const std::string& comm, std::uint32_t pid) override {
    ++name_reads[pid];
    return procs.at(pid).full.empty() ? comm : procs.at(pid).full;
  }
  std::uint64_t now_ns() override { return now; }
};

constexpr std::uint64_t kTicks = 100;
// Started 500 s after boot: long past the young age at the fake's clock.
FakeSource::Proc old_proc(std::uint64_t identity, const std::string& comm, std::uint32_t ppid = 1) {
  return {identity, {comm, ppid, 0, 500 * kTicks}, {}};
}

struct Scan {
  FakeSource* source;
  std::shared_ptr<monitor::ScanningProcessTable> table;
};
Scan scanning(std::vector<std::pair<std::uint32_t, FakeSource::Proc>> procs) {
  auto source = std::make_unique<FakeSource>();
  for (auto& [pid, p] : procs) source->procs.emplace(pid, std::move(p));
  FakeSource* raw = source.get();
  return {raw, std::make_shared<monitor::ScanningProcessTable>(std::move(source), kTicks, std::chrono::seconds(0),
                                                               std::chrono::seconds(0))};
}

// Refreshes n times, 3 s apart, and gives the last list.
std::vector<ProcessEntry> refresh(Scan& s, int n = 1) {
  for (int i = 0; i < n; ++i) {
    s.source->now += 3'000'000'000ull;
    EXPECT_TRUE(s.table->refresh());
  }
  return *s.table->snapshot();
}

const ProcessEntry& entry(const std::vector<ProcessEntry>& list, std::uint32_t pid) {
  static const ProcessEntry none{};
  auto it = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  return it == list.end() ? none : *it;
}

TEST(ScanningProcessTable, ReadsAWholeEntryOnlyOfAProcessNotSeenBefore) {
  auto s = scanning({{10, old_proc(7, "node")}, {11, old_proc(8, "some-long-program")}});
  s.source->procs[11].full = "some-long-program-name";
  const std::array<std::string, 1> watched{"claude"};
  s.table->watch_cpu_of(watched, false);
  auto list = refresh(s, monitor::ScanningProcessTable::kRounds);
  EXPECT_EQ(entry(list, 11).name, "some-long-program-name");
  EXPECT_EQ(s.source->name_reads[11], 1) << "argv[0] and the executable are read once";
  // Neither is watched nor young: each stat is read at first sight and once in each round.
  EXPECT_EQ(s.source->stat_reads[10], 2);
  EXPECT_EQ(s.source->stat_reads[11], 2);

  // The pid goes to another process: read whole at once.
  s.source->procs[11] = old_proc(9, "claude", 10);
  s.source->procs[11].stat.start_ticks = 990 * kTicks;
  list = refresh(s);
  EXPECT_EQ(entry(list, 11).name, "claude");
  EXPECT_EQ(entry(list, 11).ppid, std::optional<std::uint32_t>(10));
  EXPECT_EQ(s.source->name_reads[11], 2);
  // An ended process leaves the list; nothing more is read of it.
  s.source->procs.erase(10);
  list = refresh(s, 2);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(s.source->stat_reads[10], 2);
}

TEST(ScanningProcessTable, ReadsCpuOnlyOfWatchedProcessesAndAtEachRefresh) {
  auto s = scanning({{10, old_proc(7, "claude")}, {11, old_proc(8, "my-claude-wrapper")}, {12, old_proc(9, "bash")}});
  const std::array<std::string, 1> watched{"claude"};
  s.table->watch_cpu_of(watched, true);
  refresh(s);
  for (auto& [pid, p] : s.source->procs) p.stat.cpu_ticks += 150;  // half a core over the 3 s
  const auto list = refresh(s);
  EXPECT_FLOAT_EQ(entry(list, 10).cpu_percent, 50.0f);
  EXPECT_FLOAT_EQ(entry(list, 11).cpu_percent, 50.0f) << "a name holding a watched one";
  EXPECT_EQ(entry(list, 12).cpu_percent, 0.0f);
  EXPECT_EQ(s.source->stat_reads[10], 2);
  EXPECT_EQ(s.source->stat_reads[11], 2);
  EXPECT_LE(s.source->stat_reads[12], 1);
  // Exactly: a name that only holds the watched one does not count.
  auto exact = scanning({{10, old_proc(7, "claude")}, {11, old_proc(8, "my-claude-wrapper")}});
  exact.table->watch_cpu_of(watched, false);
  refresh(exact);
  for (auto& [pid, p] : exact.source->procs) p.stat.cpu_ticks += 150;
  const auto exact_list = refresh(exact);
  EXPECT_FLOAT_EQ(entry(exact_list, 10).cpu_percent, 50.0f);
  EXPECT_EQ(entry(exact_list, 11).cpu_percent, 0.0f);
}

TEST(ScanningProcessTable, WithNothingWatchedEveryProcessIsReadAtEachRefresh) {
  auto s = scanning({{10, old_proc(7, "node")}, {12, old_proc(9, "bash")}});
  refresh(s);
  for (auto& [pid, p] : s.source->procs) p.stat.cpu_ticks += 150;
  const auto list = refresh(s);
  EXPECT_FLOAT_EQ(entry(list, 10).cpu_percent, 50.0f);
  EXPECT_FLOAT_EQ(entry(list, 12).cpu_percent, 50.0f);
  EXPECT_EQ(s.source->stat_reads[10], 2);
}

// A program names itself as it starts (Claude Code's node becomes "claude"), and an old process
// may exec another program or lose its parent: the name and parent follow.
TEST(ScanningProcessTable, ARenameShowsAtOnceWhileYoungAndWithinARoundWhenOld) {
  auto s = scanning({{10, old_proc(7, "bash")}, {20, {8, {"node", 1, 0, 999 * kTicks}, {}}}});
  const std::array<std::string, 1> watched{"claude"};
  s.table->watch_cpu_of(watched, false);
  refresh(s);
  s.source->procs[20].stat.comm = "claude";
  EXPECT_EQ(entry(refresh(s), 20).name, "claude") << "started a second before the first refresh";

  s.source->procs[10].stat.comm = "codex";
  s.source->procs[10].stat.ppid = 20;
  int seen_after = 0;
  for (std::uint32_t i = 1; i <= monitor::ScanningProcessTable::kRounds && !seen_after; ++i)
    if (entry(refresh(s), 10).name == "codex") seen_after = static_cast<int>(i);
  EXPECT_GT(seen_after, 0) << "not seen within a round";
  EXPECT_EQ(entry(*s.table->snapshot(), 10).ppid, std::optional<std::uint32_t>(20));
}

TEST(ProcessTable, PoisonedLockGivesNothingAndKeepsTheOldList) {
  monitor::StaticProcessTable table({{1, std::nullopt, "init", 0.0f}});
  ASSERT_TRUE(table.refresh());
  table.lock().poison();
  table.set_next({});
  EXPECT_FALSE(table.refresh());
  EXPECT_FALSE(table.snapshot().has_value());
  bool ran = false;
  EXPECT_FALSE(table.with_processes([&](auto) { ran = true; }));
  EXPECT_FALSE(ran);
  table.lock().clear_poison();
  ASSERT_TRUE(table.snapshot().has_value());
  EXPECT_EQ(table.snapshot()->size(), 1u);
}

TEST(ProcessTable, AReaderThatThrowsPoisonsTheLock) {
  monitor::StaticProcessTable table;
  ASSERT_TRUE(table.refresh());
  EXPECT_THROW(table.with_processes([](auto) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(table.lock().poisoned());
}

}  // namespace
