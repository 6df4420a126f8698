#include "updater/updater.h"

namespace framework::plugins::updater {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class UpdaterPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "updater"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace framework::plugins::updater
