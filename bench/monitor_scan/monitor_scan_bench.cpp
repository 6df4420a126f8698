// One scan with 20 fake adapters and with the shipped provider descriptions: CPU time (all threads
// of the process) and heap allocations per scan; the process-table refresh against `ps` reading
// the same /proc in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "monitor/engine.h"
#include "monitor/process_table.h"
#include "monitor/update_json.h"

namespace {

// Replacing the global operator new lets one atomic counter see allocations from any thread. The
// scan and table benchmarks read it just before their loop and hand that value to report, which
// turns the growth into a figure per iteration. The engine runs either on adapters with fixed
// readings or on the provider folder, with stderr silenced meanwhile. The ps baseline leaves the
// counter aside and takes the CPU time of its children from getrusage.
std::atomic<std::uint64_t> g_allocations{0};

// Scan lines go to /dev/null while measuring: writing them stays part of the cost.
class QuietStderr {
 public:
  // The duplicate keeps the real stderr open for the destructor to put back. Descriptor 2 belongs
  // to the whole process, so lines written by other threads are silenced too.
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    // Text still buffered has to go out while descriptor 2 points at /dev/null, or it would appear
    // on the restored stderr.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Each poll returns a copy of a reading built once, so a scan's cost is the engine's own plus
// these copies.
class FixedAdapter : public monitor::Adapter {
 public:
  explicit FixedAdapter(int i) {
    // Adapters pair up by i / 2: 6 becomes "tool-3" and 7 becomes "tool-3-process", the odd one
    // being marked as the fallback.
    reading_.provider_id = "tool-" + std::to_string(i / 2) + (i % 2 ? "-process" : "");
    reading_.provider_name = "Tool number " + std::to_string(i / 2);
    reading_.activity = static_cast<monitor::ActivityLevel>(i % 4);
    reading_.is_fallback = i % 2 == 1;
    reading_.last_active_ts = 1'700'000'000'000;
    reading_.task_status = monitor::TaskStatus::Thinking;
    reading_.task_description = "Refactoring the scan of the monitor engine";
    reading_.model_name = "model";
  }
  std::optional<monitor::ProviderSnapshot> poll() override { return reading_; }

 private:
  monitor::ProviderSnapshot reading_;
};

void report(benchmark::State& state, std::uint64_t allocations_before) {
  // Valid only after the loop, when the iteration count is final. Growth of 5,000 allocations over
  // 100 iterations gives 50 per scan.
  const double scans = static_cast<double>(state.iterations());
  state.counters["allocs_per_scan"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - allocations_before) / scans);
}

// Ten described tools with two fake adapters each.
std::vector<monitor::ProviderAdapters> twenty_fake_adapters() {
  std::vector<monitor::ProviderAdapters> providers;
  for (int p = 0; p < 10; ++p) {
    // The id has to agree with what FixedAdapter builds: p = 3 gives "tool-3" and takes adapters 6
    // and 7.
    monitor::ProviderAdapters entry{"tool-" + std::to_string(p), "Tool number " + std::to_string(p), "ai_cli", true, {}};
    entry.adapters.push_back(std::make_unique<FixedAdapter>(2 * p));
    entry.adapters.push_back(std::make_unique<FixedAdapter>(2 * p + 1));
    providers.push_back(std::move(entry));
  }
  return providers;
}

void BM_ScanTwentyFakeAdapters(benchmark::State& state) {
  QuietStderr quiet;
  monitor::MonitorEngine engine(twenty_fake_adapters(), std::make_shared<monitor::StaticProcessTable>());
  // Scanning once before the counter is read keeps work that only a first scan does out of the
  // figures.
  engine.scan();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(engine.scan());
  report(state, before);
}
// UseRealTime makes wall-clock time, not CPU time, decide how many iterations are run.
BENCHMARK(BM_ScanTwentyFakeAdapters)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same engine, plus writing the update as the emitted JSON text.
void BM_ScanTwentyFakeAdaptersAndSerialise(benchmark::State& state) {
  QuietStderr quiet;
  monitor::MonitorEngine engine(twenty_fake_adapters(), std::make_shared<monitor::StaticProcessTable>());
  const std::uint64_t before = g_allocations.load();
  std::size_t bytes = 0;
  // Taking the size uses the text, and the last one is reported as payload_bytes.
  for (auto _ : state) bytes = monitor::to_json_text(engine.scan()).size();
  report(state, before);
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScanTwentyFakeAdaptersAndSerialise)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ScanShippedProviders(benchmark::State& state) {
  const std::filesystem::path providers = std::filesystem::path(WOBBIN_SOURCE_DIR) / "resources/providers";
  if (!std::filesystem::is_directory(providers)) {
    // Marks this benchmark alone as failed; the return comes before the loop, and the others still
    // run.
    state.SkipWithError("no resources/providers in this tree");
    return;
  }
  QuietStderr quiet;
  monitor::MonitorEngine engine(providers);
  engine.scan();  // first process-table refresh out of the loop
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(engine.scan());
  report(state, before);
  state.counters["adapters"] = static_cast<double>(engine.adapter_count());
  state.counters["descriptions"] = static_cast<double>(engine.summaries().size());
}
BENCHMARK(BM_ScanShippedProviders)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ProcessTableRefresh(benchmark::State& state) {
  auto table = monitor::make_system_process_table();
  table->refresh();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) table->refresh();
  report(state, before);
  // The list may be null, in which case the counter shows 0.
  auto list = table->snapshot();
  state.counters["processes"] = list ? static_cast<double>(list->size()) : 0.0;
}
BENCHMARK(BM_ProcessTableRefresh)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

double children_cpu_seconds() {
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so the figure grows
  // once pclose has reaped the command. Whole seconds and microseconds are summed apart: 1.6 s
  // user and 0.7 s system give 1 + 1,300,000 / 1e6 = 2.3.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Baseline: the same list from ps. Its work happens in the child, so the child's CPU is counted.
void BM_PsBaseline(benchmark::State& state) {
  const double child_before = children_cpu_seconds();
  std::size_t lines = 0;
  for (auto _ : state) {
    // popen goes through a shell, so the shell's start-up is part of the baseline.
    FILE* ps = ::popen("ps -e -o pid,ppid,comm,time", "r");
    if (!ps) {
      state.SkipWithError("ps could not be started");
      return;
    }
    char buf[4096];
    // Reset on each run, so the count describes the last listing and not the sum of them all.
    lines = 0;
    while (std::fgets(buf, sizeof buf, ps)) ++lines;
    ::pclose(ps);
  }
  state.counters["child_cpu_us_per_run"] =
      benchmark::Counter((children_cpu_seconds() - child_before) * 1e6 / static_cast<double>(state.iterations()));
  // One line is the header: 301 lines mean 300 processes. The test keeps an empty listing from
  // wrapping the unsigned count below zero.
  state.counters["processes"] = static_cast<double>(lines > 0 ? lines - 1 : 0);
}
BENCHMARK(BM_PsBaseline)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Replacements must stand in the global namespace, hence outside the unnamed one. A request for 0
// bytes becomes 1, as malloc(0) may return null and would be taken for a failure. Relaxed order is
// enough because no other data depends on the counter.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards without counting, so an array allocation is counted once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Memory from the forms above comes from malloc, so every delete form ends in this free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

BENCHMARK_MAIN();
