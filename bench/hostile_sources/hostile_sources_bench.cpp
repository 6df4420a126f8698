// What the monitor's sources cost at every scan when their folders or databases are hostile.
// The log adapter's poll over 28 levels of link diamonds (2^28 ways down to one folder) and over
// 200,000 transcripts in one project, beside `find` over the same trees in the same run, and the
// walk with its entry budget lifted. "core_at_3s" is the share of one core that a poll at every
// scan (about 3 s apart) costs: the CPU time of one poll divided by 3 s. The SQLite adapter over a
// view that recurses for ever: one minute of scans with the rest after a time-out, and the same
// minute when every scan queries again (as before the rest); "core" is CPU time per minute.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/adapters/sqlite_adapter.h"
#include "monitor/adapters/newest_file.h"
#include "monitor/diag.h"
#include "monitor/snapshot.h"
#include "support/child_peak.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

monitor::ProviderConfig claude_config() {
  monitor::ProviderConfig c;
  c.meta = {"claude-code", "Claude Code", "ai_cli", 10};
  c.detect.adapter = "jsonl";
  c.activity.adapter = "jsonl";
  c.activity.jsonl = monitor::JsonlActivityConfig{"*.jsonl", "timestamp"};
  return c;
}

void touch(const fs::path& p, const std::string& text = "") {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!text.empty() && ::write(fd, text.data(), text.size()) < 0) {}
  ::close(fd);
}

fs::path make_diamond(int levels) {
  const fs::path top = g_dir / "diamond";
  for (int i = 0; i < levels; ++i) {
    const fs::path level = top / ("d" + std::to_string(i));
    fs::create_directories(level);
    fs::create_directory_symlink(top / ("d" + std::to_string(i + 1)), level / "l");
    fs::create_directory_symlink(top / ("d" + std::to_string(i + 1)), level / "r");
  }
  fs::create_directories(top / ("d" + std::to_string(levels)));
  touch(top / "session.jsonl", R"({"type":"user","message":{"role":"user","content":"hi"}})" "\n");
  return top;
}

fs::path make_many(int files) {
  const fs::path top = g_dir / "many";
  fs::create_directories(top / "-home-jo-app");
  for (int i = 0; i < files; ++i) touch(top / "-home-jo-app" / ("s" + std::to_string(i) + ".jsonl"), "{}\n");
  return top;
}

fs::path g_diamond, g_many, g_chain;

// Made one folder at a time from an open descriptor: the whole path is too long for one call.
fs::path make_chain(int depth) {
  const fs::path top = g_dir / "chain";
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0700);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  return top;
}

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void poll_bench(benchmark::State& state, const fs::path& folder) {
  monitor::DiagCapture quiet;
  auto adapter = monitor::JsonlAdapter::create(claude_config(), folder.string());
  const double start = cpu_seconds();
  std::int64_t polls = 0;
  for (auto _ : state) {
    auto snap = adapter->poll();
    if (!snap) state.SkipWithError("no reading");
    benchmark::DoNotOptimize(snap);
    ++polls;
  }
  state.counters["core_at_3s"] = (cpu_seconds() - start) / static_cast<double>(polls) / 3.0;
  state.counters["lines"] = static_cast<double>(quiet.lines().size());
}

// A 1,500-deep chain of folders "d" under a description whose pattern holds the most `**` a
// description may (three, and the log walk's own), each followed by literal names; beside it the
// shipped pattern over the same chain. Registered first, so that "peak_growth_MB" (VmHWM after
// less before) is this walk's own.
void chain_bench(benchmark::State& state, const std::string& pattern) {
  monitor::DiagCapture quiet;
  monitor::ProviderConfig config = claude_config();
  config.activity.jsonl->file_pattern = pattern;
  auto adapter = monitor::JsonlAdapter::create(config, g_chain.string());
  const long peak_before = bench::peak_kib();
  const double start = cpu_seconds();
  std::int64_t polls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(adapter->poll());
    ++polls;
  }
  state.counters["core_at_3s"] = (cpu_seconds() - start) / static_cast<double>(polls) / 3.0;
  state.counters["peak_growth_MB"] = static_cast<double>(bench::peak_kib() - peak_before) / 1024.0;
}
void BM_LogPollChain1500MostStars(benchmark::State& state) { chain_bench(state, "d/d/**/d/d/**/d/d/**/d/x.jsonl"); }
BENCHMARK(BM_LogPollChain1500MostStars)->Unit(benchmark::kMillisecond);
void BM_LogPollChain1500Shipped(benchmark::State& state) { chain_bench(state, "*.jsonl"); }
BENCHMARK(BM_LogPollChain1500Shipped)->Unit(benchmark::kMillisecond);

void BM_LogPollDiamond28(benchmark::State& state) { poll_bench(state, g_diamond); }
BENCHMARK(BM_LogPollDiamond28)->Unit(benchmark::kMillisecond);

void BM_LogPoll200kFiles(benchmark::State& state) { poll_bench(state, g_many); }
BENCHMARK(BM_LogPoll200kFiles)->Unit(benchmark::kMillisecond);

// The same walk with its entry budget lifted: what every scan paid before it had one.
void BM_NewestFile200kUnbounded(benchmark::State& state) {
  monitor::NewestFileWalk walk;
  walk.folder = g_many;
  walk.pattern = g_many.string() + "/**/*.jsonl";
  walk.max_entries = std::numeric_limits<std::size_t>::max();
  walk.limit_seconds = 3600;
  const double start = cpu_seconds();
  std::int64_t polls = 0;
  for (auto _ : state) {
    auto newest = monitor::find_newest_file(walk, monitor::AdapterClock{});
    benchmark::DoNotOptimize(newest);
    ++polls;
  }
  state.counters["core_at_3s"] = (cpu_seconds() - start) / static_cast<double>(polls) / 3.0;
}
BENCHMARK(BM_NewestFile200kUnbounded)->Unit(benchmark::kMillisecond);

// Baseline: `find` listing the same trees (links not followed), child process included.
void find_bench(benchmark::State& state, const fs::path& folder) {
  const std::string cmd = "find '" + folder.string() + "' -name '*.jsonl' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
}
void BM_FindDiamond28(benchmark::State& state) { find_bench(state, g_diamond); }
BENCHMARK(BM_FindDiamond28)->Unit(benchmark::kMillisecond);
void BM_Find200kFiles(benchmark::State& state) { find_bench(state, g_many); }
BENCHMARK(BM_Find200kFiles)->Unit(benchmark::kMillisecond);

fs::path make_endless_db() {
  const fs::path db = g_dir / "state.sqlite";
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_exec(h,
               "CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(1);"
               "CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
               "SELECT max(x) AS n FROM c;",
               nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return db;
}

fs::path g_db;

// Twenty scans 3 s apart on a clock of the bench's own; `gap` is how far each poll moves it.
void sqlite_minute(benchmark::State& state, std::chrono::seconds gap) {
  monitor::DiagCapture quiet;
  monitor::ProviderConfig c;
  c.meta = {"db", "Db", "ai", 5};
  c.detect.adapter = "sqlite";
  c.activity.adapter = "sqlite";
  c.activity.sqlite = monitor::SqliteActivityConfig{"SELECT (SELECT ts FROM t) AS ts, (SELECT n FROM endless) AS n", "ts",
                                                    std::nullopt, std::nullopt};
  auto mono = std::chrono::steady_clock::now();
  monitor::AdapterClock clock;
  clock.monotonic_now = [&] { return mono; };
  auto adapter = monitor::SqliteAdapter::create(c, g_db.string(), clock);
  const double start = cpu_seconds();
  std::int64_t minutes = 0;
  for (auto _ : state) {
    for (int scan = 0; scan < 20; ++scan) {
      benchmark::DoNotOptimize(adapter->poll());
      mono += gap;
    }
    ++minutes;
  }
  state.counters["core"] = (cpu_seconds() - start) / static_cast<double>(minutes) / 60.0;
  state.counters["queries_per_min"] = static_cast<double>(adapter->queries_run()) / static_cast<double>(minutes);
}
void BM_SqliteEndlessViewWithRest(benchmark::State& state) { sqlite_minute(state, std::chrono::seconds(3)); }
BENCHMARK(BM_SqliteEndlessViewWithRest)->Unit(benchmark::kSecond)->Iterations(2);
// Each scan past the rest: every one queries, as before there was one.
void BM_SqliteEndlessViewEveryScan(benchmark::State& state) {
  sqlite_minute(state, monitor::SqliteAdapter::kRetryAfterTimeout + std::chrono::seconds(1));
}
BENCHMARK(BM_SqliteEndlessViewEveryScan)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/wobbin-bench-walks-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  g_dir = tmpl;
  g_diamond = make_diamond(28);
  g_many = make_many(200'000);
  g_chain = make_chain(1500);
  g_db = make_endless_db();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  return 0;
}
