#pragma once
// A window with its page. Every operation may be called from any thread: on the main thread it
// runs inline, elsewhere it runs on the main thread while the caller waits. Failures come back
// as error texts (for example when the window has been closed).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/geometry.h"
#include "framework/result.h"

namespace framework {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_focused() = 0;
  // Close request: a page listening for close requests is asked first and may cancel.
  virtual Result<void> close() = 0;

  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<std::string> title() = 0;
  // Window decoration theme; none follows the system. The page's colour scheme is not touched.
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
  virtual Result<Theme> theme() = 0;

  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  // Works on hidden windows too.
  virtual Result<void> set_position(Position position) = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<bool> is_always_on_top() = 0;
  // Keeps the window above full-screen windows as well, which a window manager otherwise puts
  // over every other window while they have the focus. The window then stands outside the
  // window manager's stacking: it moves only by the program or by start_dragging.
  virtual Result<void> set_over_fullscreen(bool on) {
    (void)on;
    return err("not supported by this window");
  }
  // The corner that stays where it is when the window's size changes (the top left unless set):
  // a window by the screen's right or bottom edge then grows away from it. The corner's place is
  // taken afresh after each move by the program or by a drag.
  virtual void keep_corner(bool right, bool bottom) {
    (void)right;
    (void)bottom;
  }
  // Puts a shown window above the others of its layer, without taking the focus.
  virtual Result<void> raise() { return {}; }
  // Starts a system move of the window while the pointer button is held.
  virtual Result<void> start_dragging() = 0;

  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  // How many frames the window has drawn since it was created; a page that does not change
  // draws none.
  virtual Result<std::uint64_t> frames_drawn() = 0;

  // Sends an event to this window's page only; payload is JSON text.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
};

}  // namespace framework
