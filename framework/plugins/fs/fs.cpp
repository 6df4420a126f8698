#include "fs/fs.h"

namespace framework::plugins::fs {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("fs"); }

}  // namespace framework::plugins::fs
