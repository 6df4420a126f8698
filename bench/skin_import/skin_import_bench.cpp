// Importing a 10 MB skin archive, against what the same work costs with standard tools in the
// same run: `unzip -t` (read and check every entry) plus a plain recursive copy of the files.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin_import/skin_library.h"

namespace fs = std::filesystem;

namespace {

// Times importing a zipped skin against checking the same archive with unzip and copying the same
// files. The fixture writes the files under a temporary root, zips them from there and keeps both
// forms: the import and unzip runs read the archive, the copy runs read the folder. One fixture
// serves the four benchmarks and is built on first use, before a timed loop starts. Iterations
// that write output delete it with the clock paused, so the next one starts without a target
// folder.
struct Fixture {
  fs::path root, archive, unpacked;

  Fixture() {
    root = fs::temp_directory_path() / ("skin-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "src/bench-skin");
    // Sheets are already compressed images, so the bulk is incompressible bytes.
    std::mt19937 random(7);
    // The fixed seed and call order give the same bytes in each run; a braced list is evaluated
    // left to right, so the order of the entries below matters too.
    const auto noise = [&](std::size_t n) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>(random());
      return s;
    };
    std::vector<std::pair<std::string, std::string>> files = {
        {"skin.json", R"({"name": "Bench", "author": "bench", "format": "sprite", "size": {"width": 82, "height": 100},
          "animations": {"idle": {"file": "sprite.webp"}, "walk": {"file": "walk/sheet.webp"}}})"},
        {"pet.png", noise(200'000)},
        {"sprite.webp", noise(4'000'000)},
        {"walk/sheet.webp", noise(3'000'000)},
    };
    // Brings the noise to 10,000,000 bytes: 200,000 + 4,000,000 + 3,000,000 above and 14 times
    // 200,000 here.
    for (int i = 0; i < 14; ++i) files.push_back({"extra/frame" + std::to_string(i) + ".png", noise(200'000)});
    archive = root / "bench-skin.zip";
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) throw std::runtime_error("zip_open");
    for (const auto& [name, data] : files) {
      const fs::path p = root / "src/bench-skin" / name;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << data;
      const std::string entry = "bench-skin/" + name;
      zip_source_t* src = zip_source_file(za, p.c_str(), 0, -1);
      if (src == nullptr || zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        throw std::runtime_error(zip_strerror(za));
      }
    }
    // libzip reads the source files and writes the archive here, not when they are added, so they
    // must stay in place until this returns.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    unpacked = root / "src/bench-skin";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ImportSkinFromZip(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path app = f.root / "app";
  for (auto _ : state) {
    const auto r = skin_import::import_skin_from_zip(app, f.archive, f.root);
    if (!r.success) state.SkipWithError(r.message.c_str());
    state.PauseTiming();
    fs::remove_all(app);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(f.archive)));
}

void BM_UnzipTestThenPlainCopy(benchmark::State& state) {
  Fixture& f = fixture();
  // The command goes through a shell, so starting the shell and unzip is part of the measured
  // time.
  const std::string check = "unzip -tqq '" + f.archive.string() + "' >/dev/null";
  const fs::path target = f.root / "copy";
  for (auto _ : state) {
    if (std::system(check.c_str()) != 0) state.SkipWithError("unzip -t failed");
    // Without an overwrite option this throws when a file already exists, hence the removal of the
    // target after each pass.
    fs::copy(f.unpacked, target, fs::copy_options::recursive);
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(f.archive)));
}

void BM_UnzipTestOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string check = "unzip -tqq '" + f.archive.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(check.c_str()) != 0) state.SkipWithError("unzip -t failed");
  }
}

void BM_PlainCopyOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.root / "copy";
  for (auto _ : state) {
    fs::copy(f.unpacked, target, fs::copy_options::recursive);
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ImportSkinFromZip)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is the measure because unzip runs in a child process, whose CPU time is not counted in
// this one's.
BENCHMARK(BM_UnzipTestThenPlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipTestOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
