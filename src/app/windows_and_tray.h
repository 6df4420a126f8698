#pragma once
// What the app does with its windows and its tray: where the pet and the bubble go, the tray
// icon and its menu (the rules themselves are in shell/).
#include <framework/app.h>
#include <framework/invoke.h>
#include <framework/result.h>

#include "app/shell/placement.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {
struct ProviderSnapshot;
}  // namespace monitor

namespace wobbin {

// Places the task bubble beside the pet (shell::position_tasks_window) and announces the anchor to
// the bubble page; the side ("left" or "right") or the error text.
framework::Result<std::string> place_tasks_window(const std::shared_ptr<framework::App>& app);

// Puts the pet in the primary monitor's corner on its panels' side (the tray icon has no place
// yet at start) and has it keep that corner as its size changes; gives back the kept corner.
std::optional<shell::KeptCorner> place_pet_by_panels(const std::shared_ptr<framework::App>& app);
// The body of the placement thread that setup starts: waits 800 ms, then places the pet by the
// tray icon "main" (shell::place_pet_by_tray), unless it was moved from unless_moved_from
// meanwhile; with move false it only keeps the tray's corner.
void delayed_pet_placement(std::shared_ptr<framework::App> app, bool move,
                           std::optional<shell::KeptCorner> unless_moved_from);

// The pet's place after the user's last drag, kept in the store file "windows.json": put back
// (inside the work area) when there is one, with true; recorded after every drag from then on.
bool restore_pet_place(const std::shared_ptr<framework::App>& app);
void remember_pet_place(const std::shared_ptr<framework::App>& app);

// The tray menu's handler: "show", "hide", "tasks", "quit"; other ids do nothing.
void on_tray_menu_event(const std::shared_ptr<framework::App>& app, const std::string& item_id);

// The command update_tray_icon: takes rgba, width and height from the call and answers it.
void update_tray_icon(framework::Invoke& call);
// The command play_tray_animation: the tray plays the frames of a byte body on its own (see
// shell::decode_tray_animation), so the page need not wake for each of them.
void play_tray_animation(framework::Invoke& call);
// The command set_tray_waiting: the tray's tooltip names the tool that waits and its folder
// ({tool, folder}); an empty or absent tool puts the plain tooltip back.
void set_tray_waiting(framework::Invoke& call);
// The command tray_host: true when the desktop has a tray host for the icon; without one it says
// so on standard error, once a run.
void tray_host(framework::Invoke& call);
// Whether the readings name this folder as the whole path of a waiting session's folder.
bool monitor_names_folder(const std::vector<std::optional<monitor::ProviderSnapshot>>& readings, std::string_view folder);
// The command open_session_folder {folder}: opens, with xdg-open, the folder of a session that
// waits, as the monitor read it; any other path is refused.
void open_session_folder(framework::Invoke& call);
// The command quit_app: ends the program as Quit in the tray does, for a desktop without a tray.
void quit_app(framework::Invoke& call);

}  // namespace wobbin
