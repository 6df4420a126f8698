#pragma once
// Self-update from the configured endpoint, checked against the configured key.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::updater {

// Registered under the group name "updater".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::updater
