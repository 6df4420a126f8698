#pragma once
// Starting the program when the user logs on.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::autostart {

// Registered under the group name "autostart".
std::unique_ptr<Plugin> init(std::optional<std::vector<std::string>> launch_args = std::nullopt);

}  // namespace framework::plugins::autostart
