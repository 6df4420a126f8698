#include "deep_link/deep_link.h"

namespace framework::plugins::deep_link {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("deep-link"); }

}  // namespace framework::plugins::deep_link
