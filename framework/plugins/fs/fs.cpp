#include "fs/fs.h"

namespace framework::plugins::fs {
namespace {

// The group's commands come with the plugin's own issue; until then every command of the
// group answers "Command {} not found" through the framework.
class FsPlugin final : public Plugin {
 public:
  
  std::string_view name() const override { return "fs"; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace framework::plugins::fs
