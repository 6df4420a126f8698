#include "monitor/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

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
  // No start-up grace: the children are only just started.
  auto table = monitor::make_system_process_table(std::chrono::seconds(0));
  // The same children through a table that counts start-up as no work.
  auto starting = monitor::make_system_process_table();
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
  // Its first ten seconds are its start: they count no CPU, so its start never reads as a task.
  const ProcessEntry* young = find_pid(*starting->snapshot(), busy.pid());
  ASSERT_NE(young, nullptr);
  EXPECT_EQ(young->cpu_percent, 0.0f);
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
