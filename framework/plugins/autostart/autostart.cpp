#include "autostart/autostart.h"

namespace framework::plugins::autostart {

// The group's commands come with the plugin's own work; the launch arguments are kept for it.
std::unique_ptr<Plugin> init(std::optional<std::vector<std::string>> launch_args) {
  (void)launch_args;
  return std::make_unique<NamedPlugin>("autostart");
}

}  // namespace framework::plugins::autostart
