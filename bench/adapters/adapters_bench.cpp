// The process adapter's refresh with 500 extra processes, against `ps`; the git status adapter
// on a working tree of 20,000 files, against `git status --porcelain` alone. Same run, same data.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/adapters/child_process.h"
#include "monitor/adapters/git_status_adapter.h"
#include "monitor/adapters/process_adapter.h"
#include "monitor/process_table.h"
#include "monitor/snapshot.h"

// Everything the benchmarks need is built once in main: a temporary folder, 500 sleeping children
// and a committed repository with some pending changes. Benchmark functions receive only their
// state, so the paths and process ids are kept in globals. Two benchmarks poll an adapter, and the
// other two run the matching command through run_child against the same fixture. The children are
// killed and reaped before the folder is deleted.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_dir;
std::vector<pid_t> g_children;

void spawn_processes(int count) {
  // This name is the one BM_ProcessAdapterRefresh lists in its settings. At 13 characters it also
  // fits the 15 that Linux keeps of a process name.
  const fs::path exe = g_dir / "wobbench-tool";
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 puts each child in a new group of its own, so a Ctrl-C at the terminal does not reach
  // it; left alone, it ends after 600 seconds.
  posix_spawnattr_setpgroup(&attr, 0);
  std::string arg0 = exe.string(), arg1 = "600";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  for (int i = 0; i < count; ++i) {
    pid_t pid = -1;
    // Only started children are recorded: a pid of -1 passed to kill would signal every process
    // the user may signal.
    if (::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv, environ) == 0) g_children.push_back(pid);
  }
  posix_spawnattr_destroy(&attr);
}

void stop_processes() {
  // All are signalled before the first wait, so they exit side by side instead of one after
  // another.
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

fs::path make_repo(int files) {
  const fs::path repo = g_dir / "repo";
  fs::create_directories(repo);
  for (int i = 0; i < files; ++i) {
    // 200 files to a folder: i = 399 gives dir1/file399.txt, i = 400 gives dir2/file400.txt.
    const fs::path f = repo / ("dir" + std::to_string(i / 200)) / ("file" + std::to_string(i) + ".txt");
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "line " << i << "\n";
  }
  // The user's own git settings are shut out, so signing or hooks set there cannot alter the
  // commit, which needs the identity given here.
  const std::string git = "cd '" + repo.string() +
                          "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=b -c user.email=b@b "
                          "-c init.defaultBranch=main";
  sh(git + " init -q && " + git + " add -A && " + git + " commit -q -m files");
  // Some work in progress: edits, a deletion and untracked files.
  for (int i = 0; i < 40; ++i) std::ofstream(repo / ("dir" + std::to_string(i)) / ("file" + std::to_string(i * 200) + ".txt")) << "edited\n";
  // With the 40 edits above and the 10 new files below, status has 51 entries to report.
  fs::remove(repo / "dir99" / "file19999.txt");
  for (int i = 0; i < 10; ++i) std::ofstream(repo / ("new" + std::to_string(i) + ".txt")) << "new\n";
  sh(git + " status --porcelain > /dev/null");  // a warm index, as after the user's own commands
  return repo;
}

fs::path g_repo;

void BM_ProcessAdapterRefresh(benchmark::State& state) {
  auto table = monitor::make_system_process_table();
  monitor::ProcessAdapter::Settings s;
  s.id = "bench";
  s.name = "Bench";
  s.names = {"wobbench-tool"};
  monitor::ProcessAdapter adapter(s, table);
  std::size_t processes = 0;
  for (auto _ : state) {
    // The adapter was given this same table, so each timed iteration covers both the refresh and
    // the poll.
    table->refresh();
    auto snap = adapter.poll();
    benchmark::DoNotOptimize(snap);
    processes = table->snapshot()->size();
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessAdapterRefresh)->Unit(benchmark::kMillisecond);

void BM_Ps(benchmark::State& state) {
  for (auto _ : state) {
    // The "=" after each column leaves its heading empty, so ps prints no header line.
    auto out = monitor::run_child({"ps", "-e", "-o", "pid=,ppid=,pcpu=,comm="}, 10s);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Ps)->Unit(benchmark::kMillisecond);

void BM_GitStatusAdapter(benchmark::State& state) {
  auto adapter = monitor::GitStatusAdapter::create(g_repo.string());
  for (auto _ : state) {
    auto snap = adapter->poll();
    // Without this, a poll that fails early would pass for a fast one.
    if (!snap) state.SkipWithError("no reading");
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_GitStatusAdapter)->Unit(benchmark::kMillisecond);

void BM_GitStatusPorcelainAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto out = monitor::run_child({"git", "-C", g_repo.string(), "status", "--porcelain"}, 10s);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GitStatusPorcelainAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/wobbin-bench-adapters-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  g_dir = tmpl;
  spawn_processes(500);
  g_repo = make_repo(20000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_processes();
  fs::remove_all(g_dir);
  return 0;
}
