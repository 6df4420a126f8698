#pragma once
// Restarting the program from the pages.
//
// "restart" answers the page, ends the event loop, and once the program has finished its exit
// work (plugins' exit steps, the stores' last save) runs the same program file again with the
// same arguments in this process, less those taken out since (a sign-in link).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::process {

struct RestartCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // args[0] included
};

// The program as it was started: $APPIMAGE when set, else the running file (taken at start,
// before an update can replace the file); the launch arguments without the hidden ones.
std::optional<RestartCommand> current_command();

// Replaces this process with the command; returns only when that fails (errno kept).
void exec_command(const RestartCommand& command);

struct Options {
  std::optional<RestartCommand> command;  // none: current_command() at init
  // At process exit after a restart request; none: exec_command.
  std::function<void(const RestartCommand&)> run;
};

// Registered under the group name "process".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

}  // namespace framework::plugins::process
