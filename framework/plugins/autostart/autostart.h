#pragma once
// Starting the program when the user logs on: an XDG autostart entry
// <config home>/autostart/<identifier>.desktop, where <config home> is $XDG_CONFIG_HOME when it
// is an absolute path, else ~/.config. Pages ask is_enabled, enable and disable.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::autostart {

struct Options {
  // Extra arguments the program is started with at log-on; absent and empty both mean none.
  std::optional<std::vector<std::string>> launch_args;
  // Environment lookup and the program's path; defaults: the process's own.
  std::function<std::optional<std::string>(const std::string&)> env;
  std::optional<std::string> executable;
};

class AutoStart final : public Plugin {
 public:
  explicit AutoStart(Options options = {});
  std::string_view name() const override { return "autostart"; }
  Result<void> init(const std::shared_ptr<App>& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;

  Result<bool> is_enabled() const;
  // Writes the entry (again, so a moved program is started from its new place).
  Result<void> enable();
  // Removes the entry; nothing to do when there is none.
  Result<void> disable();

  Result<std::filesystem::path> entry_path() const;

 private:
  Options options_;
  std::string identifier_;
  std::string product_;
};

// Registered under the group name "autostart".
std::unique_ptr<Plugin> init(std::optional<std::vector<std::string>> launch_args = std::nullopt);
std::unique_ptr<Plugin> init(Options options);

// The entry that starts exe with the arguments.
Result<std::string> desktop_entry(std::string_view name, std::string_view exe, const std::vector<std::string>& args);

}  // namespace framework::plugins::autostart
