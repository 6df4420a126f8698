#pragma once
// The static configuration the framework builds an application from.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/geometry.h"

namespace framework {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";  // a page of the asset table
  bool visible = false;
  std::optional<LogicalPosition> position;  // none: the system places it
  bool center = false;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  // "#rrggbb" the window shows before its page has drawn (opaque windows only), while its theme
  // is dark or not set; none: the toolkit's default.
  std::optional<std::string> background_color;
  // The same while the window's theme is light; none: background_color.
  std::optional<std::string> light_background_color;
  // A page hidden this long is discarded, its memory given back, and loaded anew when the window
  // is shown again; none: kept for as long as the window lives.
  std::optional<std::uint32_t> discard_hidden_after_ms;
};

struct SecurityConfig {
  std::string csp;  // completed per served document
  bool freeze_prototype = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // created in this order
  SecurityConfig security;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // settings by plugin name
  // The pages' origin: <scheme>://<host>/ (a custom scheme served from the asset table).
  std::string origin_scheme = "app";
  std::string origin_host = "localhost";
  // Environment variable that overrides the resource folder.
  std::string resource_dir_env;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string authors;
  std::string crate_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel
};

// Everything the Builder consumes.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  Acl acl;
  AssetTable assets;
};

}  // namespace framework
