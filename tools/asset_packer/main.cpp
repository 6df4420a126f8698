// asset_packer --blob OUT.bin --index OUT.cpp [--depfile OUT.d] [--quality N] [--threads N]
//              DIR[=PREFIX]...
// Packs the files below each DIR under the key PREFIX + "/" + relative path.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack.h"

namespace fs = std::filesystem;

namespace {

// Rewrites only what changed, so an unchanged table compiles nothing again.
bool write_if_changed(const fs::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    // A missing file fails the stream test and is written even when bytes is empty.
    if (in && std::string{std::istreambuf_iterator<char>(in), {}} == bytes) return true;
  }
  std::error_code ec;
  // The error is not looked at here: without the folder the temporary file cannot be opened, and
  // the write below reports it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The temporary file sits beside its target, so the rename stays on one file system and replaces
  // the old file in one step.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  fs::rename(tmp, path, ec);
  return !ec;
}

int usage() {
  std::fprintf(stderr,
               "usage: asset_packer --blob OUT.bin --index OUT.cpp [--depfile OUT.d] [--quality N] "
               "[--threads N] DIR[=PREFIX]...\n");
  // Wrong arguments exit with 2, failures while packing or writing with 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path blob, index, dep;
  asset_pack::Options options;
  std::vector<asset_pack::Source> sources;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the following argument and moves i past it, or gives null at the end of the line. An
    // option without its value then fails its own test, falls through to the "--" branch and ends
    // in usage().
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--blob" && (v = value())) blob = v;
    else if (arg == "--index" && (v = value())) index = v;
    else if (arg == "--depfile" && (v = value())) dep = v;
    else if (arg == "--quality" && (v = value())) options.quality = std::atoi(v);
    else if (arg == "--threads" && (v = value())) options.threads = static_cast<unsigned>(std::atoi(v));
    else if (arg.starts_with("--")) return usage();
    else {
      // Splits at the first "=": "dist=/skins/" gives the folder "dist" and the prefix "/skins".
      // Without "=", substr(0, npos) keeps the whole argument and the prefix is empty.
      auto eq = arg.find('=');
      std::string prefix = eq == std::string::npos ? "" : arg.substr(eq + 1);
      while (prefix.ends_with('/')) prefix.pop_back();
      sources.push_back({arg.substr(0, eq), prefix});
    }
  }
  if (blob.empty() || index.empty() || sources.empty()) return usage();

  auto table = asset_pack::pack(sources, options);
  // Nothing has been written yet, so a failed pack leaves earlier outputs as they were.
  if (!table) {
    std::fprintf(stderr, "asset_packer: %s\n", table.error().c_str());
    return 1;
  }
  std::uint64_t size = 0;
  for (const auto& e : table->entries) size += e.size;
  // The index names the blob by absolute path because the assembler may run in another folder. The
  // first failed write stops the rest, so no index is written after a failed blob.
  bool ok = write_if_changed(blob, table->blob) &&
            write_if_changed(index, asset_pack::index_source(*table, fs::absolute(blob))) &&
            (dep.empty() || write_if_changed(dep, asset_pack::depfile(*table, fs::absolute(blob))));
  if (!ok) {
    std::fprintf(stderr, "asset_packer: cannot write the table\n");
    return 1;
  }
  std::printf("asset table: %zu entries, %zu bytes stored, %llu bytes decompressed\n",
              table->entries.size(), table->blob.size(), static_cast<unsigned long long>(size));
  return 0;
}
