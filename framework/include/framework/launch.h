#pragma once
// What the process was started with: its arguments (program path first) and its environment.
#include <optional>
#include <string>
#include <vector>

namespace framework {

std::vector<std::string> launch_arguments();
std::optional<std::string> env_var(const std::string& name);
// The running program's file, links resolved; none when the system does not tell.
std::optional<std::string> executable_path();

}  // namespace framework
