#pragma once
// File and folder dialogs for the pages.
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::dialog {

// Registered under the group name "dialog".
std::unique_ptr<Plugin> init();

}  // namespace framework::plugins::dialog
