#pragma once
// Loads every "*.toml" description of the providers folder, highest priority first.
#include <filesystem>
#include <ostream>
#include <vector>

#include "monitor/provider_config.h"

namespace monitor {

// Descriptions read from the folder at most: each gives the scan adapters and threads and the
// pages a source to list, so a folder of thousands is cut to the first of them by name, and
// said so on standard error once.
inline constexpr std::size_t kMaxDescriptions = 128;

// Never fails: a file that cannot be read or decoded is reported on standard error and skipped.
std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir);

// The same, writing its "monitor: failed to ..." lines to `diagnostics`.
std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir, std::ostream& diagnostics);

}  // namespace monitor
