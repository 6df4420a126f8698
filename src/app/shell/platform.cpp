/*
 * Decides from environment values alone, read through the caller's lookup; set() treats an empty
 * variable as unset, while XDG_SESSION_TYPE has to be exactly "wayland".
 */
#include "app/shell/platform.h"

namespace shell {

std::optional<std::string> forced_platform(const std::function<std::optional<std::string>(const std::string&)>& env) {
  auto set = [&](const char* name) {
    auto v = env(name);
    return v && !v->empty();
  };
  if (set("QT_QPA_PLATFORM")) return std::nullopt;
  const bool wayland = set("WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
  if (!wayland || !set("DISPLAY")) return std::nullopt;
  return "xcb";
}

}  // namespace shell
