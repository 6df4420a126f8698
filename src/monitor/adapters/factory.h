#pragma once
// Turns one provider description into its adapters: at most one main adapter, chosen by
// `activity.adapter`, then at most one process fallback.
#include <memory>
#include <string>
#include <vector>

#include "monitor/adapters/adapter.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"

namespace monitor {

// Never fails; prints "monitor: unknown adapter type: {}" for a name outside the known kinds.
AdapterList create_adapters(const ProviderConfig& config, const std::shared_ptr<ProcessTable>& process_table);

// The constructor shapes the factory calls; each gives nothing (nullptr) when it cannot build.
using PathAdapterMaker = std::unique_ptr<Adapter> (*)(const ProviderConfig& config, std::string platform_path);
using ConfigAdapterMaker = std::unique_ptr<Adapter> (*)(const ProviderConfig& config);
using ProcessAdapterMaker = std::unique_ptr<Adapter> (*)(const ProviderConfig& config,
                                                         std::shared_ptr<ProcessTable> process_table);

}  // namespace monitor
