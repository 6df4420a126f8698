/*
 * Restarts the program by parking a command in one process-wide slot that an exit handler empties.
 * The page's request fills the slot under its mutex, arms the handler and asks the app to exit;
 * the handler then gives the command to the runner from the options, or to execv. The program is
 * settled at plugin init, before any request.
 */
#include "process/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <framework/launch.h>

namespace framework::plugins::process {
namespace {

// What runs at process exit; atexit takes no arguments, so it sits here.
struct Pending {
  std::mutex m;
  std::optional<RestartCommand> command;
  std::function<void(const RestartCommand&)> run;
  // Set once atexit has taken the handler, so later requests only overwrite the command; after a
  // failed registration the next request tries again.
  bool armed = false;
};
// Built on first use, which handle() does before calling atexit: exit handlers run newest first,
// so the slot is still alive when run_pending_restart reads it.
Pending& pending() {
  static Pending p;
  return p;
}

void run_pending_restart() {
  auto& p = pending();
  std::optional<RestartCommand> command;
  std::function<void(const RestartCommand&)> run;
  {
    std::lock_guard lock(p.m);
    command = std::move(p.command);
    run = std::move(p.run);
    // A moved-from optional still holds a value, so it is emptied by hand.
    p.command.reset();
  }
  if (!command) return;
  // A successful exec drops unwritten stdio buffers, so they go out first.
  std::fflush(nullptr);
  if (run) run(*command);
  else exec_command(*command);
}

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(Options o) : options_(std::move(o)) {}
  std::string_view name() const override { return "process"; }

  Result<void> init(const std::shared_ptr<App>&) override {
    if (!options_.command) {
      options_.command = current_command();
      own_command_ = true;
    }
    return {};
  }

  bool handle(std::string_view command, Invoke& invoke) override {
    if (command != "restart") return false;
    if (!options_.command) {
      invoke.reject("the program's own file cannot be found, so it cannot restart");
      return true;
    }
    {
      auto& p = pending();
      std::lock_guard lock(p.m);
      p.command = options_.command;
      // Arguments taken out after this plugin's start stay out too.
      if (own_command_) p.command->args = remaining_launch_arguments();
      p.run = options_.run;
      if (!p.armed) p.armed = std::atexit(run_pending_restart) == 0;
    }
    invoke.resolve_null();
    invoke.app().exit(0);
    return true;
  }

 private:
  Options options_;
  // Stays false when the options brought a command, whose args are then kept as given.
  bool own_command_ = false;
};

}  // namespace

std::optional<RestartCommand> current_command() {
  RestartCommand c;
  auto program = program_file({});
  if (!program) return std::nullopt;
  c.program = *program;
  // Without the arguments taken out since the start (a sign-in link's tokens among them).
  c.args = remaining_launch_arguments();
  if (c.args.empty()) c.args.push_back(c.program.string());
  return c;
}

void exec_command(const RestartCommand& command) {
  std::vector<std::string> args = command.args;
  if (args.empty()) args.push_back(command.program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(command.program.c_str(), argv.data());
}

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<ProcessPlugin>(std::move(options)); }

}  // namespace framework::plugins::process
