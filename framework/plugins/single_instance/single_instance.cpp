#include "single_instance/single_instance.h"

namespace framework::plugins::single_instance {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondaryCallback cb) : on_secondary_(std::move(cb)) {}
 private:
  SecondaryCallback on_secondary_;
 public:
  std::string_view name() const override { return "single-instance"; }
};

}  // namespace

std::unique_ptr<Plugin> init(SecondaryCallback on_secondary) { return std::make_unique<SingleInstancePlugin>(std::move(on_secondary)); }

}  // namespace framework::plugins::single_instance
