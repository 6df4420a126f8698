#include "opener/opener.h"

namespace framework::plugins::opener {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("opener"); }

}  // namespace framework::plugins::opener
