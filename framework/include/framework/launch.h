#pragma once
// What the process was started with: its arguments (program path first) and its environment.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework {

// Hands the framework main()'s own argument memory, so that an argument taken out with
// hide_launch_argument() is also gone from what other users can read (/proc/<pid>/cmdline).
void keep_launch_arguments(int argc, char** argv);

// The arguments as the process was started, hidden ones included.
std::vector<std::string> launch_arguments();
// Wipes the argument from the process's argument memory (when kept) and leaves it out of
// remaining_launch_arguments(); launch_arguments() still gives it.
void hide_launch_argument(std::size_t index);
// Wipes the argument from the process's argument memory only; launch_arguments() and
// remaining_launch_arguments() still give it.
void conceal_launch_argument(std::size_t index);
// The arguments without the hidden ones: what a restart runs with.
std::vector<std::string> remaining_launch_arguments();

std::optional<std::string> env_var(const std::string& name);
// The running program's file, links resolved; none when the system does not tell.
std::optional<std::string> executable_path();
// The file that starts the program again: $APPIMAGE when the program runs from an AppImage
// (the running file sits on a mount that goes away with it), else executable_path().
std::optional<std::string> program_file(const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace framework
