#pragma once
// What the process was started with: its arguments (program path first) and its environment.
#include <optional>
#include <string>
#include <vector>

namespace framework {

std::vector<std::string> launch_arguments();
std::optional<std::string> env_var(const std::string& name);

}  // namespace framework
