// X11 specifics Qt has no API for.
#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/stacking.h"
#include "x11_qt.h"

namespace framework::qt {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t a = reply->atom;
  free(reply);
  return a;
}

}  // namespace

xcb_connection_t* x11_connection() {
  // Another platform may still answer the X11 interface (offscreen does, without a connection).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

void keep_off_taskbar(QWidget* view) {
  xcb_connection_t* c = x11_connection();
  if (!c || !view || view->isVisible()) return;
  auto window = static_cast<xcb_window_t>(view->winId());
  // Set on the unmapped window; Qt keeps atoms it does not manage when it maps the window.
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  std::vector<xcb_atom_t> atoms;
  auto cookie = xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64);
  if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      auto* data = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
      atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
  }
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    xcb_atom_t a = atom(c, name);
    if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
  xcb_flush(c);
}

void set_native_background(QWidget* view, const QColor& color) {
  xcb_connection_t* c = x11_connection();
  if (!c || !view || !color.isValid()) return;
  auto window = static_cast<xcb_window_t>(view->winId());
  // A 24-bit TrueColor visual takes the pixel as 0xRRGGBB.
  const std::uint32_t pixel = color.rgb() & 0xffffffu;
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
  xcb_flush(c);
}

namespace {

// The values of a property of 32-bit items, at most max of them; empty when it is not there.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
  std::vector<std::uint32_t> out;
  if (auto* r = xcb_get_property_reply(c, cookie, nullptr)) {
    if (r->format == 32 && r->type == type) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
  }
  return out;
}

}  // namespace

std::optional<ScreenStruts> screen_struts() {
  xcb_connection_t* c = x11_connection();
  if (!c) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return std::nullopt;
  static const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK"), clients = atom(c, "_NET_CLIENT_LIST"),
                          partial = atom(c, "_NET_WM_STRUT_PARTIAL"), plain = atom(c, "_NET_WM_STRUT");
  const xcb_window_t root = screen->root;
  auto wm = xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
  constexpr std::uint32_t kMaxClients = 1024;
  auto list = xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, kMaxClients);
  if (property32(c, wm, XCB_ATOM_WINDOW).empty()) {
    xcb_discard_reply(c, list.sequence);
    return std::nullopt;
  }
  const auto windows = property32(c, list, XCB_ATOM_WINDOW);
  // Every window's two properties asked at once, then read.
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
  asked.reserve(windows.size());
  for (std::uint32_t w : windows)
    asked.emplace_back(xcb_get_property(c, 0, w, partial, XCB_ATOM_CARDINAL, 0, 12),
                       xcb_get_property(c, 0, w, plain, XCB_ATOM_CARDINAL, 0, 4));
  ScreenStruts out{screen->width_in_pixels, screen->height_in_pixels, {}};
  for (const auto& [p, q] : asked) {
    const auto v = property32(c, p, XCB_ATOM_CARDINAL);
    const auto f = property32(c, q, XCB_ATOM_CARDINAL);
    if (v.size() == 12) {
      out.struts.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]});
    } else if (f.size() == 4) {
      out.struts.push_back(full_strut(f[0], f[1], f[2], f[3], out.width, out.height));
    }
  }
  return out;
}

namespace {

// The requests of the SHAPE extension this uses, by its own numbers.
constexpr std::uint8_t kShapeRectangles = 1, kShapeMask = 2;
constexpr std::uint8_t kShapeSet = 0, kShapeBounding = 0, kShapeInput = 2;

std::optional<std::uint8_t> shape_opcode(xcb_connection_t* c) {
  static constexpr char kName[] = "SHAPE";
  auto* r = xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr);
  if (!r) return std::nullopt;
  std::optional<std::uint8_t> out;
  if (r->present) out = r->major_opcode;
  free(r);
  return out;
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);  // the connection's own byte order
  b.insert(b.end(), p, p + 2);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b.insert(b.end(), p, p + 4);
}

void send_raw(xcb_connection_t* c, std::vector<std::uint8_t>& request) {
  // xcb_send_request may use the two entries before the first.
  iovec parts[3] = {};
  parts[2].iov_base = request.data();
  parts[2].iov_len = request.size();
  xcb_protocol_request_t info = {};
  info.count = 1;
  info.isvoid = 1;
  xcb_send_request(c, XCB_REQUEST_RAW, parts + 2, &info);
}

// Sets one of the window's shapes: the rectangles (from its corner, scaled by scale to device
// pixels, outward to whole pixels), or its whole area when none are given.
void put_shape(QWidget* view, std::uint8_t kind, const std::optional<std::vector<QRect>>& rects, double scale) {
  xcb_connection_t* c = x11_connection();
  if (!c || !view) return;
  const auto opcode = shape_opcode(c);
  if (!opcode) return;
  const auto window = static_cast<std::uint32_t>(view->winId());
  std::vector<std::uint8_t> b;
  b.push_back(*opcode);
  if (!rects) {
    // A mask of None gives the window back its whole shape.
    b.push_back(kShapeMask);
    put16(b, 5);
    b.insert(b.end(), {kShapeSet, kind, 0, 0});
    put32(b, window);
    put16(b, 0);
    put16(b, 0);
    put32(b, XCB_NONE);
  } else {
    // The request's length is 16 bits of 4-byte units: past that, the window stays whole.
    if (rects->size() > (0xffff - 4) / 2) return put_shape(view, kind, std::nullopt, scale);
    b.push_back(kShapeRectangles);
    put16(b, static_cast<std::uint16_t>(4 + 2 * rects->size()));
    b.insert(b.end(), {kShapeSet, kind, 0 /* unsorted */, 0});
    put32(b, window);
    put16(b, 0);
    put16(b, 0);
    auto i16 = [](double v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0))); };
    auto u16 = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); };
    for (const QRect& r : *rects) {
      // Outward to whole device pixels, so a scaled edge never cuts into what is drawn.
      const double l = std::floor(r.x() * scale), t = std::floor(r.y() * scale);
      put16(b, i16(l));
      put16(b, i16(t));
      put16(b, u16(std::ceil((r.x() + r.width()) * scale) - l));
      put16(b, u16(std::ceil((r.y() + r.height()) * scale) - t));
    }
  }
  send_raw(c, b);
  xcb_flush(c);
}

}  // namespace

void set_input_shape(QWidget* view, const std::optional<std::vector<QRect>>& rects) {
  if (view) put_shape(view, kShapeInput, rects, view->devicePixelRatioF());
}

void set_drawn_shape(QWidget* view, const std::optional<std::vector<QRect>>& rects) {
  put_shape(view, kShapeBounding, rects, 1.0);
}

bool compositing_active() {
  xcb_connection_t* c = x11_connection();
  if (!c) return true;  // elsewhere transparency is the platform's own affair
  char* host = nullptr;
  int display = 0, screen = 0;
  if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
  free(host);
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  const xcb_atom_t selection = atom(c, name.c_str());
  if (selection == XCB_ATOM_NONE) return false;
  auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  if (!r) return false;
  const bool owned = r->owner != XCB_NONE;
  free(r);
  return owned;
}

namespace {

// Where the pointer is on the screen (physical pixels) and whether the first button is down.
std::optional<std::pair<QPoint, bool>> pointer_of(xcb_connection_t* c, xcb_window_t window) {
  xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
  if (!r) return std::nullopt;
  std::pair<QPoint, bool> out{QPoint(r->root_x, r->root_y), (r->mask & XCB_BUTTON_MASK_1) != 0};
  free(r);
  return out;
}

}  // namespace

bool follow_pointer(QWidget* view, std::function<void()> dropped) {
  xcb_connection_t* c = x11_connection();
  if (!c || !view) return false;
  const auto window = static_cast<xcb_window_t>(view->winId());
  const auto start = pointer_of(c, window);
  if (!start || !start->second) return false;
  const double dpr = view->devicePixelRatioF();
  const QPoint grab = start->first / dpr - view->pos();
  auto* timer = new QTimer(view);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, view, [view, timer, c, window, grab, dpr, dropped] {
    const auto now = pointer_of(c, window);
    if (!now || !now->second) {
      timer->stop();
      timer->deleteLater();
      if (dropped) dropped();
      return;
    }
    const QPoint to = now->first / dpr - grab;
    if (to != view->pos()) view->move(to);
  });
  timer->start();
  return true;
}

void when_released(QWidget* view, std::function<void()> released) {
  xcb_connection_t* c = x11_connection();
  if (!c || !view) return;
  const auto window = static_cast<xcb_window_t>(view->winId());
  auto* timer = new QTimer(view);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, view, [timer, c, window, released] {
    const auto now = pointer_of(c, window);
    if (now && now->second) return;
    timer->stop();
    timer->deleteLater();
    if (released) released();
  });
  timer->start();
}

namespace {

// The top-level window under the root that holds `w` (the window itself when it is one).
xcb_window_t toplevel_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
  for (int depth = 0; depth < 16 && w != XCB_WINDOW_NONE; ++depth) {
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return XCB_WINDOW_NONE;
    const xcb_window_t parent = t->parent;
    free(t);
    if (parent == root) return w;
    w = parent;
  }
  return XCB_WINDOW_NONE;
}

class RaiseFilter final : public QAbstractNativeEventFilter {
 public:
  RaiseFilter(xcb_connection_t* c, xcb_window_t root, std::function<std::vector<QWidget*>()> windows)
      : c_(c), root_(root), windows_(std::move(windows)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t kind = e->response_type & ~0x80;
    xcb_window_t changed = XCB_WINDOW_NONE;
    if (kind == XCB_CONFIGURE_NOTIFY) changed = reinterpret_cast<xcb_configure_notify_event_t*>(e)->window;
    else if (kind == XCB_MAP_NOTIFY) changed = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
    else return false;
    auto ours = windows_();
    for (QWidget* w : ours)
      if (w->internalWinId() == changed) return false;  // our own restack, or our own move
    restack(ours);
    return false;
  }

 private:
  // Each of ours goes just above the highest window the window manager stacks (a full-screen one
  // included), so the popups and menus that stand outside its stacking stay above the pet.
  void restack(const std::vector<QWidget*>& ours) {
    std::vector<xcb_window_t> mine;
    for (QWidget* w : ours)
      if (w->isVisible() && w->internalWinId()) mine.push_back(static_cast<xcb_window_t>(w->internalWinId()));
    if (mine.empty()) return;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c_, kids[i]));
    std::vector<StackedWindow> top_down;
    for (int i = n - 1; i >= 0; --i) {
      StackedWindow s;
      s.id = kids[i];
      s.ours = std::find(mine.begin(), mine.end(), kids[i]) != mine.end();
      if (auto* a = xcb_get_window_attributes_reply(c_, cookies[static_cast<std::size_t>(i)], nullptr)) {
        s.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        s.override_redirect = a->override_redirect != 0;
        free(a);
      }
      top_down.push_back(s);
    }
    free(tree);
    auto target = stack_target(top_down);
    if (!target) return;
    for (xcb_window_t w : mine) {
      if (toplevel_of(c_, root_, w) != w) continue;  // framed by a window manager: stacked by it
      const std::uint32_t values[] = {*target, XCB_STACK_MODE_ABOVE};
      xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::function<std::vector<QWidget*>()> windows_;
};

}  // namespace

void keep_raised(std::function<std::vector<QWidget*>()> windows) {
  xcb_connection_t* c = x11_connection();
  if (!c) {
    std::fprintf(stderr, "no X11 display (platform %s): windows are not kept above full-screen windows\n",
                 qPrintable(QGuiApplication::platformName()));
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Every restack and map among the root's children: added to what the toolkit already asks.
  std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)) {
    mask |= a->your_event_mask;
    free(a);
  }
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  qApp->installNativeEventFilter(new RaiseFilter(c, root, std::move(windows)));
}

}  // namespace framework::qt
