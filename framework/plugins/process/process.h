#pragma once
// Restarting and ending the program from the pages.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::process {

// Registered under the group name "process".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::process
