#include "process/process.h"

namespace framework::plugins::process {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class ProcessPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "process"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace framework::plugins::process
