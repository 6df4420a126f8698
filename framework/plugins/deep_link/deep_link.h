#pragma once
// Deep links: the configured URL schemes and the links of this launch.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::deep_link {

// Registered under the group name "deep-link".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::deep_link
