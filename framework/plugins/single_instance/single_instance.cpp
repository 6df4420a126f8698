#include "single_instance/single_instance.h"

namespace framework::plugins::single_instance {

// The hand-over comes with the plugin's own work; until then every launch runs on its own.
std::unique_ptr<Plugin> init(SecondaryCallback on_secondary) {
  (void)on_secondary;
  return std::make_unique<NamedPlugin>("single-instance");
}

}  // namespace framework::plugins::single_instance
