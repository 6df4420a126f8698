#include "deep_link/deep_link.h"

namespace framework::plugins::deep_link {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class DeepLinkPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "deep-link"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace framework::plugins::deep_link
