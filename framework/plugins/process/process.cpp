#include "process/process.h"

namespace framework::plugins::process {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("process"); }

}  // namespace framework::plugins::process
