/*
 * Handles clicks in the tray menu and answers the pages' tray commands. A command that carries
 * data checks it first, then looks up the tray "main" and passes on what the shell functions
 * decoded or worded. A missing tray is answered with null like a success, so a page needs no
 * special case for a desktop without one. Each path through a command answers the call once.
 */
#include <framework/args.h>
#include <framework/tray.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include "app/windows_and_tray.h"
#include "app/shell/tray_image.h"
#include "app/shell/tray_text.h"

namespace wobbin {

void on_tray_menu_event(const std::shared_ptr<framework::App>& app, const std::string& item_id) {
  if (item_id == "show") {
    // A window that is not found is skipped and a failed show is ignored, since a menu click has
    // no caller waiting for an answer.
    if (auto pet = app->get_window("pet")) (void)pet->show();
  } else if (item_id == "hide") {
    if (auto pet = app->get_window("pet")) (void)pet->hide();
  } else if (item_id == "tasks") {
    // The entry reads "Control Panel": it brings the panel to the front, whatever was shown.
    if (auto panel = app->get_window("social")) {
      (void)panel->show();
      (void)panel->set_focus();
    }
  } else if (item_id == "quit") {
    app->exit(0);
  }
}

namespace {

void show_tray_picture(framework::Invoke& call, std::vector<std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height) {
  // The length is checked before the tray is looked up, so a malformed picture is rejected even
  // where there is no tray to show it.
  if (auto bad = shell::rgba_length_error(rgba.size(), width, height)) return call.reject(*bad);
  auto tray = framework::tray_by_id(call.app(), "main");
  if (!tray) return call.resolve_null();
  auto set = tray->set_icon(framework::Image{std::move(rgba), width, height});
  if (!set) return call.reject(set.error());
  call.resolve_null();
}

}  // namespace

void update_tray_icon(framework::Invoke& call) {
  // The pages' animation sends raw bytes: width and height (unsigned 32-bit, little-endian),
  // then the pixels. A body too short for that is no picture and is answered like any other
  // byte body.
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload()); bytes && bytes->size() >= 8) {
    // A 2 x 1 picture arrives as 16 bytes: 8 of header, then 2 x 1 x 4 = 8 of pixels. The header
    // is cut off here because the length check counts pixels only.
    std::uint32_t width = shell::u32_le(bytes->data()), height = shell::u32_le(bytes->data() + 4);
    return show_tray_picture(call, std::vector<std::uint8_t>(bytes->begin() + 8, bytes->end()), width, height);
  }
  auto rgba = framework::arg<std::vector<std::uint8_t>>(call, "rgba");
  if (!rgba) return call.reject(rgba.error());
  auto width = framework::arg<std::uint32_t>(call, "width");
  if (!width) return call.reject(width.error());
  auto height = framework::arg<std::uint32_t>(call, "height");
  if (!height) return call.reject(height.error());
  show_tray_picture(call, std::move(*rgba), *width, *height);
}

void play_tray_animation(framework::Invoke& call) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload());
  if (!bytes) return call.reject("a tray animation comes as bytes");
  auto animation = shell::decode_tray_animation(*bytes);
  if (!animation) return call.reject(animation.error());
  auto tray = framework::tray_by_id(call.app(), "main");
  if (!tray) return call.resolve_null();
  // An animation without frames is handed on as well, as that is how a page ends the one that is
  // playing.
  auto played = tray->play(std::move(animation->frames), animation->period);
  if (!played) return call.reject(played.error());
  call.resolve_null();
}

void set_tray_waiting(framework::Invoke& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload());
  if (!args || !args->is_object()) return call.reject("set_tray_waiting takes an object with tool and folder");
  // An absent key and a value that is not a string both read as empty, so {"tool": 5} brings back
  // the plain tooltip instead of an error.
  auto text_of = [&](const char* key) {
    auto it = args->find(key);
    return it != args->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto tray = framework::tray_by_id(call.app(), "main");
  if (!tray) return call.resolve_null();
  const bool chinese = shell::tray_language_is_chinese(std::getenv("LANG"));
  auto set = tray->set_tooltip(shell::tray_waiting_tooltip(chinese, text_of("tool"), text_of("folder")));
  if (!set) return call.reject(set.error());
  call.resolve_null();
}

void tray_host(framework::Invoke& call) {
  const bool present = framework::tray_host_available();
  // Said once a run: without a tray the pet's menu is the control panel.
  static std::atomic<bool> said{false};
  // The exchange runs only when no host is present, so an earlier call that found one does not use
  // up the message. Being atomic, it lets just one of several simultaneous calls print.
  if (!present && !said.exchange(true)) {
    std::fprintf(stderr, "tray: no tray host was found; Show/Hide and Quit are in the control panel's settings\n");
    std::fflush(stderr);
  }
  call.resolve(present ? "true" : "false");
}

void quit_app(framework::Invoke& call) {
  // The answer goes out before the exit is asked for; the other way round, the page could be left
  // waiting for it.
  call.resolve_null();
  call.app().exit(0);
}

}  // namespace wobbin
