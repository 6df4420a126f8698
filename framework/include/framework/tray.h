#pragma once
// Tray icons with their menus. Icons are kept by the framework and found again by id; every
// operation may be called from any thread (it runs on the main thread, inline when already there).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/image.h"
#include "framework/result.h"

namespace framework {

struct MenuItem {
  std::string id;  // what a menu event carries
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Menu {
  std::vector<MenuEntry> entries;
};

// An item needs an id and a text; a menu is made of valid entries.
Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled = true,
                                std::optional<std::string> accelerator = std::nullopt);
Result<MenuSeparator> make_separator();
Result<Menu> make_menu(std::vector<MenuEntry> entries);

// Where the icon sits on screen, as the platform reports it: the position and the size are each
// in physical pixels or in logical units.
struct TrayRect {
  double x = 0, y = 0;
  bool position_physical = false;
  double width = 0, height = 0;
  bool size_physical = false;
};

using MenuEventHandler = std::function<void(const std::shared_ptr<App>& app, const std::string& item_id)>;

struct TrayOptions {
  std::string id;
  Image icon;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  bool icon_as_template = false;  // a macOS notion; kept for completeness
  std::string tooltip;
  MenuEventHandler on_menu_event;  // called on the main thread
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Replaces the image and ends any animation; a failure leaves the previous one.
  virtual Result<void> set_icon(const Image& image) = 0;
  // Shows the frames in turn, over and over: the first at once, the k-th period × k after it, on
  // the main thread's clock, so nothing outside needs to wake for each frame. A frame equal to the
  // picture shown is not drawn again. No frames: the turns end and the picture shown stays.
  // Another play or set_icon replaces the animation.
  virtual Result<void> play(std::vector<Image> frames, std::chrono::microseconds period) = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
  // None when the platform gives the icon no place on screen (no tray host, or a host that
  // does not tell).
  virtual Result<std::optional<TrayRect>> rect() = 0;
};

// Shows a new tray icon for the application. An id already in use is refused.
Result<std::shared_ptr<TrayIcon>> build_tray(const std::shared_ptr<App>& app, TrayOptions options);
// The icon with this id, or nullptr (before it is built, or without a toolkit).
std::shared_ptr<TrayIcon> tray_by_id(App& app, std::string_view id);
// Whether the desktop has a tray host to show icons in now; false without a toolkit.
bool tray_host_available();

// Checks an image's size against its pixel count.
Result<void> check_image(const Image& image);

}  // namespace framework
