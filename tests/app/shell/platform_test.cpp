/*
 * Runs shell::forced_platform over a table of environments and expects "xcb" when the variables
 * describe a Wayland session with an X display and no Qt platform chosen, and nothing otherwise.
 * Each environment is a map handed over as a lookup function.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/shell/platform.h"

namespace {

TEST(Platform, XWaylandWhenNothingIsChosenInAWaylandSession) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> platform;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "xcb"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}, "xcb"},
      // The user's choice stands.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, std::nullopt},
      // No XWayland to run on.
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, std::nullopt},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A missing variable reads as nullopt and one set to "" reads as an empty string, so the cases
    // can tell unset from empty.
    auto env = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(shell::forced_platform(env), c.platform) << shown;
  }
}

}  // namespace
