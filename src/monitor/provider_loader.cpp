#include "monitor/provider_loader.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <system_error>

#include "framework/regular_file.h"
#include "monitor/text.h"

namespace monitor {
namespace {

constexpr std::string_view kSuffix = ".toml";
// A description is a page of text; anything larger is not one.
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// The folder's own entries whose names end in ".toml" exactly, files and folders alike, in byte
// order of their names, the first kMaxDescriptions of them; `found` counts them all. The folder
// text is only ever opened, never matched as a pattern, so brackets, stars or question marks in
// it mean themselves.
std::vector<std::string> description_paths(const std::filesystem::path& dir, std::size_t& found) {
  // A max-heap of the smallest names so far: memory stays bounded however large the folder.
  std::vector<std::string> names;
  found = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing cannot go on: keep what was listed
    std::string name = it->path().filename().string();
    if (name.size() < kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    ++found;
    if (names.size() == kMaxDescriptions && !(name < names.front())) continue;
    names.push_back(std::move(name));
    std::push_heap(names.begin(), names.end());
    if (names.size() > kMaxDescriptions) {
      std::pop_heap(names.begin(), names.end());
      names.pop_back();
    }
  }
  std::sort(names.begin(), names.end());  // std::string compares as unsigned bytes
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string prefix = dir.string();
  if (!prefix.empty() && prefix.back() != separator && prefix.back() != '/') prefix += separator;
  for (auto& name : names) name = prefix + name;
  return names;
}

// The whole file as UTF-8 text, or the system's reason why it cannot be had. Opened without
// waiting: a named pipe in the folder must not hold up the start of the program.
framework::Result<std::string> read_text(const std::string& path) {
  auto text = framework::read_regular_file(path, kMaxDescriptionBytes);
  if (!text) return text;
  if (!text::is_valid_utf8(*text)) return framework::err("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir, std::ostream& diagnostics) {
  std::vector<ProviderConfig> providers;
  std::size_t found = 0;
  const std::vector<std::string> paths = description_paths(providers_dir, found);
  if (found > paths.size()) {
    diagnostics << ("monitor: " + std::to_string(found) + " descriptions in " + providers_dir.string() +
                    "; only the first " + std::to_string(paths.size()) + " by name are read\n")
                << std::flush;
  }
  for (const auto& path : paths) {
    auto text = read_text(path);
    if (!text) {
      diagnostics << ("monitor: failed to read " + path + ": " + text.error() + "\n") << std::flush;
      continue;
    }
    auto config = parse_provider_config(*text, path);
    if (!config) {
      diagnostics << ("monitor: failed to parse " + path + ": " + config.error() + "\n") << std::flush;
      continue;
    }
    providers.push_back(std::move(*config));
  }
  std::stable_sort(providers.begin(), providers.end(),
                   [](const ProviderConfig& a, const ProviderConfig& b) { return a.meta.priority > b.meta.priority; });
  return providers;
}

std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir) {
  return load_providers(providers_dir, std::cerr);
}

}  // namespace monitor
