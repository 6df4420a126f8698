#include <framework/args.h>

#include <array>
#include <string_view>

#include "lib/app.h"

namespace wobbin {
namespace {

// The pages' own commands whose bodies are not in this build yet: they answer with an error
// rather than "not found", so a page can tell a missing body from a misspelt name.
constexpr std::array<std::string_view, 14> kPending = {
    "update_tray_icon", "toggle_tasks_window", "sync_tasks_window_position", "save_steps", "load_steps",
    "load_step_history", "list_skins", "import_skin_from_zip", "import_skin_from_dir", "remove_skin",
    "social_start", "social_stop", "social_broadcast", "social_get_peers"};

}  // namespace

bool app_invoke_handler(framework::Invoke& call) {
  const std::string& name = call.command();
  if (name == "set_show_over_fullscreen") {
    // Takes its argument and changes nothing.
    auto visible = framework::arg<bool>(call, "visible");
    if (!visible) call.reject(visible.error());
    else call.resolve_null();
    return true;
  }
  for (auto pending : kPending)
    if (name == pending) {
      call.reject("command " + name + " is not available in this build");
      return true;
    }
  return false;
}

}  // namespace wobbin
