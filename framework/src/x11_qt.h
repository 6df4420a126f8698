#pragma once
#include <functional>
#include <vector>

#include <QRect>

#include <optional>

#include "framework/struts.h"

class QColor;
class QWidget;
struct xcb_connection_t;

namespace framework::qt {

// The X11 connection when the platform is X11 (xcb), else null; every helper below does nothing
// without it.
xcb_connection_t* x11_connection();

// Marks a hidden top-level window to stay off the taskbar and pager once shown.
void keep_off_taskbar(QWidget* view);

// Gives the native window a background of its own, drawn by the X server as soon as the window
// appears, before the toolkit's first paint (which would otherwise show black or garbage).
void set_native_background(QWidget* view, const QColor& color);

// Moves the window with the pointer while the first button stays down, keeping the pointer's
// place on the window, then calls dropped; false when the button is not down or there is no X11
// display.
bool follow_pointer(QWidget* view, std::function<void()> dropped);

// Where the window takes pointer input: only inside the rectangles (logical, from the window's
// corner), or everywhere when none are given. The pointer elsewhere goes to the window below.
void set_input_shape(QWidget* view, const std::optional<std::vector<QRect>>& rects);

// Where the window shows at all: only inside the rectangles (device pixels, from its corner), or
// all of it when none are given. The pointer is taken only there too.
void set_drawn_shape(QWidget* view, const std::optional<std::vector<QRect>>& rects);

// Whether a compositing manager draws the screen; without one, a window's transparent pixels
// show as black.
bool compositing_active();

// The bands the panels keep for themselves, and the size of the whole X screen (physical pixels);
// nullopt without X11 or without a window manager (nothing then keeps the bands free).
struct ScreenStruts {
  std::int64_t width = 0, height = 0;
  std::vector<Strut> struts;
};
std::optional<ScreenStruts> screen_struts();

// Calls released once the first pointer button is up (at once when it is up already).
void when_released(QWidget* view, std::function<void()> released);

// Keeps the windows that stand outside the window manager's stacking above the others: each
// time the stacking changes they are raised again. Call once; the windows are asked each time.
void keep_raised(std::function<std::vector<QWidget*>()> windows);

}  // namespace framework::qt
