/*
 * Builds menu parts and checks images, turning bad input into an error before a tray is made from
 * it.
 */
#include "framework/tray.h"

#include <set>

namespace framework {

Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator) {
  if (id.empty()) return err("a menu item needs an id");
  if (text.empty()) return err("menu item " + id + " needs a text");
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<MenuSeparator> make_separator() { return MenuSeparator{}; }

Result<Menu> make_menu(std::vector<MenuEntry> entries) {
  // Menu events carry only the id, so two items with one id could not be told apart.
  std::set<std::string> ids;
  // Separators carry no id and are skipped. Ids are checked again here because a MenuItem can also
  // be filled in directly, without make_menu_item().
  for (const auto& e : entries)
    if (const auto* item = std::get_if<MenuItem>(&e)) {
      if (item->id.empty()) return err("a menu item needs an id");
      if (!ids.insert(item->id).second) return err("menu item id " + item->id + " is used twice");
    }
  return Menu{std::move(entries)};
}

Result<void> check_image(const Image& image) {
  if (image.width == 0 || image.height == 0) return err("an image needs a width and a height");
  // Multiplied in 128 bits, so that huge dimensions cannot wrap round to match a small buffer. At
  // four bytes a pixel, 16x16 needs exactly 1024 bytes; both shorter and longer data are refused.
  const auto pixels = static_cast<unsigned __int128>(image.width) * image.height;
  if (pixels * 4 != image.rgba.size())
    return err("image data has " + std::to_string(image.rgba.size()) + " bytes, " + std::to_string(image.width) +
               "x" + std::to_string(image.height) + " RGBA needs " +
               std::to_string(static_cast<unsigned long long>(pixels * 4)));
  return {};
}

}  // namespace framework
