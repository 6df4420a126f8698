#pragma once
// Deep links: the configured URL schemes, their registration with the desktop for the current
// user, and the links of this launch or of a later launch handed over to this one.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

struct Options {
  // Environment lookup and the program's path; defaults: the process's own.
  std::function<std::optional<std::string>(const std::string&)> env;
  std::optional<std::string> executable;
  // This launch's arguments, program path first; default: the process's own.
  std::optional<std::vector<std::string>> launch_args;
  // Whether registration also runs "xdg-mime default" (when found on PATH).
  bool run_xdg_mime = true;
};

class DeepLink final : public Plugin {
 public:
  explicit DeepLink(Options options = {});
  std::string_view name() const override { return "deep-link"; }
  Result<void> init(const std::shared_ptr<App>& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;

  // The schemes of the plugin's settings ("desktop" → "schemes").
  const std::vector<std::string>& schemes() const { return schemes_; }

  // Makes the desktop open links of the scheme with this program, the link as its one argument:
  // a desktop entry <data home>/applications/<identifier>.desktop, then "xdg-mime default".
  Result<void> register_scheme(std::string_view scheme);

  // A later launch's arguments (program path first): exactly one argument after the path that
  // is a link of a configured scheme becomes the current link and is announced to every window.
  void handle_cli_arguments(const std::vector<std::string>& argv);

  // The links of the current launch (or of the last one handed over), none when there are none.
  std::optional<std::vector<std::string>> get_current() const;

 private:
  Options options_;
  std::weak_ptr<App> app_;
  std::string identifier_;
  std::string product_;
  std::vector<std::string> schemes_;
  std::vector<std::string> registered_;
  mutable std::mutex m_;
  std::optional<std::vector<std::string>> current_;
};

std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

// The plugin registered with the application, or nullptr.
DeepLink* state(App& app);

// The normalised link when argv is the program path and one link of one of the schemes.
std::optional<std::string> accepted_link(const std::vector<std::string>& argv, const std::vector<std::string>& schemes);

// The Exec value that starts exe with the link as its one argument.
Result<std::string> desktop_exec(std::string_view exe);
// The whole desktop entry for the schemes.
Result<std::string> desktop_entry(std::string_view identifier, std::string_view product, std::string_view exe,
                                  const std::vector<std::string>& schemes);

}  // namespace framework::plugins::deep_link
