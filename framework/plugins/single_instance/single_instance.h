#pragma once
// Keeps one running instance; a second launch hands its arguments over and exits.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::single_instance {

// Called on the main thread with a second launch's arguments (program path first) and folder.
using SecondaryCallback =
    std::function<void(const std::shared_ptr<App>& app, std::vector<std::string> argv, std::string cwd)>;

// Registered under the group name "single-instance".
std::unique_ptr<Plugin> init(SecondaryCallback on_secondary);

}  // namespace framework::plugins::single_instance
