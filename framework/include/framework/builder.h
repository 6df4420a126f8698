#pragma once
// Assembling and running an application: plugins in order, the setup hook, the one handler
// for the application's own commands, and the static context.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/config.h"
#include "framework/invoke.h"
#include "framework/plugin.h"
#include "framework/result.h"

namespace framework {

using SetupHook = std::function<Result<void>(const std::shared_ptr<App>&)>;
// Returns false for a command it does not know, without answering; the framework then answers
// "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

class RunningApp {
 public:
  virtual ~RunningApp() = default;
  virtual std::shared_ptr<App> app() = 0;
  // Runs the event loop: the setup hook first (its failure ends the program with
  // "Failed to setup app: {}" and status 101), then everything else. Returns the exit code
  // once the loop has ended and the plugins, managed state and windows are gone.
  virtual int run() = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // The names of the registered plugins, in registration order.
  std::vector<std::string> plugin_names() const;

  // Creates the toolkit application, initialises the plugins in order and creates the
  // configured windows (hidden unless configured visible), each loading its page.
  Result<std::unique_ptr<RunningApp>> build(AppContext context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework
