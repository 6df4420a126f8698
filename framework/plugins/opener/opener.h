#pragma once
// Opening URLs and folders with the system's default handlers.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::opener {

// Registered under the group name "opener".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::opener
