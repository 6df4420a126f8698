// Peak resident memory (VmHWM) an import adds to the process, each case in a child of its own:
// a good skin folder (the baseline), hostile descriptions by folder and by archive, and eight
// imports of a 100 MB description at once. Exits non-zero when a case adds more than 100 MB.
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "skin_import/skin_library.h"
#include "support/child_peak.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGood = R"({"name": "Bench", "author": "b", "format": "sprite", "size": {"width": 1, "height": 1},
  "animations": {"idle": {"file": "pet.png"}}})";

// A JSON array of `bytes` bytes of numbers: parsed whole, many times its size.
void write_numbers(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int i = 0; i < 32768; ++i) chunk += "1,";
  out << '[';
  std::size_t written = 1;
  while (written + chunk.size() + 2 < bytes) {
    out << chunk;
    written += chunk.size();
  }
  out << "1]";
}

void write_skin(const fs::path& folder, const std::function<void(const fs::path&)>& description) {
  fs::create_directories(folder);
  std::ofstream(folder / "pet.png") << "p";
  description(folder / "skin.json");
}

// What running `work` in a child adds to its peak memory, in KiB.
long growth_kib(const std::function<void()>& work) {
  return bench::in_child([&] {
    const long before = bench::peak_kib();
    work();
    return bench::peak_kib() - before;
  });
}

void zip_folder(const fs::path& folder, const fs::path& archive) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  for (const char* name : {"skin.json", "pet.png"}) {
    zip_source_t* src = zip_source_file(za, (folder / name).c_str(), 0, -1);
    zip_file_add(za, (std::string("cat/") + name).c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "skin-memory-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  write_skin(dir / "good", [](const fs::path& p) { std::ofstream(p) << kGood; });
  write_skin(dir / "numbers-100mb", [](const fs::path& p) { write_numbers(p, 100'000'000); });
  write_skin(dir / "numbers-20mb", [](const fs::path& p) { write_numbers(p, 20'000'000); });
  write_skin(dir / "deep-1mib", [](const fs::path& p) {
    std::ofstream(p) << std::string(512 * 1024, '[') << std::string(512 * 1024, ']');
  });
  zip_folder(dir / "numbers-20mb", dir / "numbers-20mb.zip");
  fs::create_directory(dir / "tmp");

  const auto from_dir = [&](const std::string& name) {
    return [&, name] { (void)skin_import::import_skin_from_dir(dir / ("app-" + name), dir / name); };
  };
  struct Case {
    const char* what;
    std::function<void()> work;
  };
  const Case cases[] = {
      {"good skin folder (baseline)", from_dir("good")},
      {"folder, 100 MB array of numbers", from_dir("numbers-100mb")},
      {"folder, 1 MiB of nesting", from_dir("deep-1mib")},
      {"archive, 20 MB array of numbers",
       [&] { (void)skin_import::import_skin_from_zip(dir / "app-zip", dir / "numbers-20mb.zip", dir / "tmp"); }},
      {"eight folder imports of 100 MB at once",
       [&] {
         std::vector<std::thread> threads;
         for (int i = 0; i < 8; ++i) threads.emplace_back(from_dir("numbers-100mb"));
         for (auto& t : threads) t.join();
       }},
  };
  bool within = true;
  long baseline = 0;
  for (const Case& c : cases) {
    const long grown = growth_kib(c.work);
    if (baseline == 0) baseline = grown;
    within = within && grown >= 0 && grown - baseline <= 100 * 1024;
    std::printf("%-42s peak grew by %7ld KiB (%+ld KiB over the baseline)\n", c.what, grown, grown - baseline);
  }
  fs::remove_all(dir);
  return within ? 0 : 1;
}
