#include <framework/args.h>
#include <framework/spawn.h>

#include <algorithm>
#include <filesystem>

#include "app/windows_and_tray.h"
#include "monitor/engine.h"
#include "monitor/snapshot.h"

namespace wobbin {

bool monitor_names_folder(const std::vector<std::optional<monitor::ProviderSnapshot>>& readings, std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return false;
  for (const auto& r : readings) {
    if (!r) continue;
    if (r->working_folder && *r->working_folder == folder) return true;
    if (r->other_waiting_folders && std::ranges::find(*r->other_waiting_folders, folder) != r->other_waiting_folders->end())
      return true;
  }
  return false;
}

void open_session_folder(framework::Invoke& call) {
  auto folder = framework::arg<std::string>(call, "folder");
  if (!folder) return call.reject(folder.error());
  // Only a folder that a waiting session works in, as the monitor read it: a page cannot have
  // the file manager open any path it likes.
  auto engine = call.app().try_state<monitor::MonitorEngine>();
  if (!engine || !monitor_names_folder(engine->last_results(), *folder))
    return call.reject("not the folder of a session that waits: " + *folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(*folder, ec)) return call.reject("no such folder: " + *folder);
  // Handed to xdg-open as one argument, no shell.
  auto pid = framework::spawn_program({"xdg-open", *folder}, nullptr, nullptr);
  if (!pid) return call.reject("failed to open " + *folder + ": " + pid.error());
  framework::reap_in_background(*pid);
  call.resolve_null();
}

}  // namespace wobbin
