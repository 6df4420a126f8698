#include "autostart/autostart.h"

namespace framework::plugins::autostart {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::optional<std::vector<std::string>> args) : args_(std::move(args)) {}
 private:
  std::optional<std::vector<std::string>> args_;
 public:
  std::string_view name() const override { return "autostart"; }
};

}  // namespace

std::unique_ptr<Plugin> init(std::optional<std::vector<std::string>> launch_args) { return std::make_unique<AutostartPlugin>(std::move(launch_args)); }

}  // namespace framework::plugins::autostart
