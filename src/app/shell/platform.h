#pragma once
// Which windowing platform the toolkit is told to use.
#include <functional>
#include <optional>
#include <string>

namespace shell {

// "xcb" when no platform is chosen (QT_QPA_PLATFORM unset or empty), the session is Wayland
// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") and XWayland offers a display (DISPLAY
// set): placing the windows needs X11. Otherwise none, and the toolkit chooses.
std::optional<std::string> forced_platform(const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace shell
