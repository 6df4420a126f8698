#pragma once
// A framework plugin: a named group of page commands plus work at build and exit time.
//
// Pages call a plugin command with the key "plugin:<group>|<command>". The framework checks
// the key against the grant table first ("Command {} not allowed by ACL"), then hands the call
// to the plugin whose name() is <group>. handle() gets the command part only; it returns false
// when the command is not one of the plugin's, and the framework then answers
// "Command {} not found". When it returns true the plugin answers the Invoke exactly once,
// before returning or later from any thread (move the Invoke into a task to do so).
//
// Plugins are registered with the Builder in order and initialised in that order at build,
// before any window exists. init() failing fails the build.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/config.h"
#include "framework/invoke.h"
#include "framework/result.h"

namespace framework {

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The group name in command keys, e.g. "store" for "plugin:store|get".
  virtual std::string_view name() const = 0;

  // At build, in registration order, before the toolkit exists: nothing here may need a display.
  // A value ends the launch with that exit code; nothing more is built and no later plugin runs.
  virtual std::optional<int> before_toolkit(const AppContext& context) {
    (void)context;
    return std::nullopt;
  }

  // At build, in registration order. The plugin's settings are config().plugins[name()]
  // (null when the configuration has none).
  virtual Result<void> init(const std::shared_ptr<App>& app) {
    (void)app;
    return {};
  }

  // Scripts run in every page at document creation, after the framework's own bootstrap.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // A page command of this plugin. Runs on the main thread.
  virtual bool handle(std::string_view command, Invoke& invoke) {
    (void)command;
    (void)invoke;
    return false;
  }

  // When the event loop has ended, in reverse registration order, before managed state goes.
  virtual void on_exit(const std::shared_ptr<App>& app) { (void)app; }
};

// A plugin that is a group name only (its commands answer "Command {} not found").
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace framework
