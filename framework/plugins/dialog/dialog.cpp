#include "dialog/dialog.h"

namespace framework::plugins::dialog {

// The group's commands come with the plugin's own work.
std::unique_ptr<Plugin> init() { return std::make_unique<NamedPlugin>("dialog"); }

}  // namespace framework::plugins::dialog
