#pragma once
// The program's hooks into the framework. Their bodies grow with the shell: the setup hook,
// the command dispatcher for the pages' own commands, and the second-launch hand-over.
#include <framework/app.h>
#include <framework/invoke.h>
#include <framework/result.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wobbin {

framework::Result<void> setup_app(const std::shared_ptr<framework::App>& app);

// Answers the call (now or from a task) and returns true for a command of its own; returns
// false, without answering, for any other name.
bool app_invoke_handler(framework::Invoke& call);
// One command the app answers: its name and what reads its arguments and runs it.
struct CommandRow {
  std::string_view name;
  void (*run)(framework::Invoke& call);
};
// The row of the command so named, or null.
const CommandRow* match_command(std::string_view name);

void on_secondary_instance(const std::shared_ptr<framework::App>& app, std::vector<std::string> argv, std::string cwd);
// The event the pet window hears when a second launch without a link reaches the running one.
inline constexpr std::string_view kSecondLaunchEvent = "second-launch";

}  // namespace wobbin
