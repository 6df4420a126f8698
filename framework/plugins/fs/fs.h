#pragma once
// Read access to files for the pages, within the group's scope.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::fs {

// Registered under the group name "fs".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::fs
