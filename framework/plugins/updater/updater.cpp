#include "updater/updater.h"

namespace framework::plugins::updater {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("updater"); }

}  // namespace framework::plugins::updater
