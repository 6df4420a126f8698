#include "opener/opener.h"

namespace framework::plugins::opener {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class OpenerPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "opener"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<OpenerPlugin>(); }

}  // namespace framework::plugins::opener
