#pragma once
// Loads every "*.toml" description of the providers folder, highest priority first.
#include <filesystem>
#include <ostream>
#include <vector>

#include "monitor/provider_config.h"

namespace monitor {

// Never fails: a file that cannot be read or decoded is reported on standard error and skipped.
std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir);

// The same, writing its "monitor: failed to ..." lines to `diagnostics`.
std::vector<ProviderConfig> load_providers(const std::filesystem::path& providers_dir, std::ostream& diagnostics);

}  // namespace monitor
