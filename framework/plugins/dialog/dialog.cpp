#include "dialog/dialog.h"

namespace framework::plugins::dialog {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class DialogPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "dialog"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace framework::plugins::dialog
