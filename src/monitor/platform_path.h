#pragma once
// Expansion of a description's detect path template into a path of this machine.
#include <optional>
#include <string>
#include <string_view>

#include "monitor/provider_config.h"

namespace monitor {

// The key of `detect.paths` read on this platform, compared byte for byte.
#ifdef _WIN32
inline constexpr std::string_view platform_key = "windows";
#else
inline constexpr std::string_view platform_key = "linux";
#endif

// What the path variables are made of, as looked up from the system.
struct PathEnvironment {
  std::string home;                             // the home folder; "~" when it cannot be found
  std::optional<std::string> appdata;           // APPDATA, when set and valid UTF-8
  std::optional<std::string> xdg_config_home;   // XDG_CONFIG_HOME, when set, absolute and valid UTF-8
};

// "${APP_SUPPORT}": APPDATA when set, else (Linux) XDG_CONFIG_HOME, else the home folder followed
// by "/.config" (Linux) or "\AppData\Roaming" (Windows).
std::string app_support_folder(const PathEnvironment& env);

// Looks the folders up anew (environment, password database or known folders).
PathEnvironment current_path_environment();

// Replaces "${HOME}", then "${APP_SUPPORT}", then "${APPDATA}", each over the previous result.
// A template that still names "${APPDATA}" when APPDATA is unset gives no path: an empty
// replacement would anchor the path at the root of the file system.
std::optional<std::string> expand_path_template(std::string_view path_template, const PathEnvironment& env);

// The expanded template under `platform_key`; absent when there is none. Never fails.
std::optional<std::string> resolve_platform_path(const DetectConfig& detect);

}  // namespace monitor
