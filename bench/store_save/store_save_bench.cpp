// The crash-safe save of a store (temporary file, fsync, rename) against rewriting the file in
// place, with and without fsync, for a step store of 90 days.
#include <framework/store/store.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using framework::store::Value;

namespace {

// Times saving a store through its own save() against writing its text straight into the same
// file. Each benchmark call builds its own fixture: a temporary folder, a registry pointed at it,
// and a store filled with 90 dated entries. The loops set nothing in the store, so the text size
// read once afterwards serves for the byte rate.
struct Fixture {
  fs::path folder;
  std::unique_ptr<framework::store::Registry> registry;
  std::shared_ptr<framework::store::Store> store;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "wobbin-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    // The lambda keeps a pointer to this fixture, so the object must stay at its address while the
    // registry lives.
    registry = std::make_unique<framework::store::Registry>(
        [this]() -> framework::Result<fs::path> { return folder; }, std::make_shared<framework::store::ManualTimer>());
    store = *registry->open("steps.json");
    for (int d = 0; d < 90; ++d) {
      char date[16];
      // Months of 28 days keep each date valid and distinct: d = 28 gives 2024-02-01 and d = 89
      // gives 2024-04-06.
      std::snprintf(date, sizeof date, "2024-%02d-%02d", d / 28 + 1, d % 28 + 1);
      Value hourly = Value::array();
      for (int h = 0; h < 24; ++h) hourly.push_back(static_cast<std::uint64_t>(h * 37 + d));
      store->set(date, Value{{"activeMinutes", 120u}, {"date", date}, {"hourlySteps", hourly},
                             {"peakScore", 87.5}, {"providerMinutes", {{"claude", 60u}, {"codex", 30u}}},
                             {"steps", 9000u + d}});
    }
  }
  ~Fixture() {
    registry.reset();
    fs::remove_all(folder);
  }
};

// O_TRUNC empties the file first, so no whole copy exists under this name until the write is done;
// a short write aborts.
void write_in_place(const fs::path& path, const std::string& text, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  if (sync) ::fsync(fd);
  ::close(fd);
}

void BM_CrashSafeSave(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    if (!f.store->save()) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.store->text().size()));
}

void BM_InPlaceRewrite(benchmark::State& state) {
  Fixture f;
  const bool sync = state.range(0) != 0;
  // text() is called in each timed pass, so its cost counts along with the write.
  for (auto _ : state) write_in_place(f.folder / "steps.json", f.store->text(), sync);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.store->text().size()));
}

}  // namespace

BENCHMARK(BM_CrashSafeSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InPlaceRewrite)->Arg(0)->Arg(1)->ArgName("fsync")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
