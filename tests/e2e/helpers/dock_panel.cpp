// dock_panel <edge> <thickness> [<W>x<H>+<X>+<Y>] <program> [args...]: a bare panel for the
// end-to-end tests, a dock window along one edge of the X screen (or of the monitor of that
// geometry, top or bottom) that keeps a band of it for itself (a strut) and holds no tray. Once the window manager has taken the band off the work area it runs the program, and it
// ends with it, with its status.
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "helper_common.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The root's _NET_WORKAREA of the first desktop, or an empty list.
std::vector<std::uint32_t> work_area(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name) {
  std::vector<std::uint32_t> out;
  if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, name, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
    if (r->format == 32 && xcb_get_property_value_length(r) >= 16) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + 4);
    }
    std::free(r);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dock_panel top|bottom|left|right <thickness> [WxH+X+Y] <program> [args...]\n");
    return 2;
  }
  const std::string edge = argv[1];
  const int thick = std::atoi(argv[2]);
  int program = 3;
  unsigned mw = 0, mh = 0;
  int mx = 0, my = 0;
  const bool on_monitor = std::sscanf(argv[3], "%ux%u+%d+%d", &mw, &mh, &mx, &my) == 4;
  if (on_monitor) ++program;
  if (program >= argc) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "dock_panel: no X display\n");
    return 1;
  }
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int sw = s->width_in_pixels, sh = s->height_in_pixels;
  int x = 0, y = 0, w = sw, h = thick;
  // left, right, top, bottom, then the start and end of each band along its edge.
  std::uint32_t strut[12] = {};
  if (edge == "bottom") {
    y = sh - thick;
    strut[3] = thick, strut[10] = 0, strut[11] = sw - 1;
  } else if (edge == "top") {
    strut[2] = thick, strut[8] = 0, strut[9] = sw - 1;
  } else if (edge == "left") {
    w = thick, h = sh;
    strut[0] = thick, strut[4] = 0, strut[5] = sh - 1;
  } else if (edge == "right") {
    x = sw - thick, w = thick, h = sh;
    strut[1] = thick, strut[6] = 0, strut[7] = sh - 1;
  } else {
    std::fprintf(stderr, "dock_panel: unknown edge %s\n", edge.c_str());
    return 2;
  }
  if (on_monitor && (edge == "top" || edge == "bottom")) {
    // Along that monitor only; the band is still measured from the screen's edge.
    x = mx, w = static_cast<int>(mw);
    y = edge == "top" ? my : my + static_cast<int>(mh) - thick;
    const std::uint32_t from = static_cast<std::uint32_t>(mx), to = static_cast<std::uint32_t>(mx + static_cast<int>(mw) - 1);
    if (edge == "top") strut[2] = static_cast<std::uint32_t>(my + thick), strut[8] = from, strut[9] = to;
    else strut[3] = static_cast<std::uint32_t>(sh - (my + static_cast<int>(mh)) + thick), strut[10] = from, strut[11] = to;
  }
  const xcb_window_t win = xcb_generate_id(c);
  const std::uint32_t values[] = {0x30343c};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_BACK_PIXEL, values);
  const xcb_atom_t dock = intern_atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, intern_atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, intern_atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
  if (!on_monitor) xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, intern_atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 10, "dock-panel");
  // Its place and size are its own (given by the user and the program), or the window manager
  // places it as it places any window.
  std::uint32_t hints[18] = {1 | 2 | 4 | 8, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                             static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, win);
  xcb_flush(c);

  // Ready once the work area leaves the band out (a few seconds at most; without a window
  // manager there is none, and the program starts all the same).
  const xcb_atom_t area = intern_atom(c, "_NET_WORKAREA");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    const auto a = work_area(c, s->root, area);
    if (a.size() == 4 && (a[0] > 0 || a[1] > 0 || static_cast<int>(a[2]) < sw || static_cast<int>(a[3]) < sh)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  return run_program(c, argv + program);
}
