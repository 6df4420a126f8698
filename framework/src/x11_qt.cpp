// X11 specifics Qt has no API for.
#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

void keep_off_taskbar(QWidget* view) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !view || view->isVisible()) return;
  xcb_connection_t* c = x11->connection();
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
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !view || !color.isValid()) return;
  xcb_connection_t* c = x11->connection();
  auto window = static_cast<xcb_window_t>(view->winId());
  // A 24-bit TrueColor visual takes the pixel as 0xRRGGBB.
  const std::uint32_t pixel = color.rgb() & 0xffffffu;
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
  xcb_flush(c);
}

bool follow_pointer(QWidget* view) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !view) return false;
  xcb_connection_t* c = x11->connection();
  const auto window = static_cast<xcb_window_t>(view->winId());
  // Where the pointer is on the screen (physical pixels) and whether the first button is down.
  auto pointer = [c, window]() -> std::optional<std::pair<QPoint, bool>> {
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
    if (!r) return std::nullopt;
    std::pair<QPoint, bool> out{QPoint(r->root_x, r->root_y), (r->mask & XCB_BUTTON_MASK_1) != 0};
    free(r);
    return out;
  };
  const auto start = pointer();
  if (!start || !start->second) return false;
  const double dpr = view->devicePixelRatioF();
  const QPoint grab = start->first / dpr - view->pos();
  auto* timer = new QTimer(view);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, view, [view, timer, pointer, grab, dpr] {
    const auto now = pointer();
    if (!now || !now->second) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    const QPoint to = now->first / dpr - grab;
    if (to != view->pos()) view->move(to);
  });
  timer->start();
  return true;
}

namespace {

class RaiseFilter final : public QAbstractNativeEventFilter {
 public:
  RaiseFilter(xcb_connection_t* c, std::function<std::vector<QWidget*>()> windows)
      : c_(c), windows_(std::move(windows)) {}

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
      if (w->internalWinId() == changed) return false;  // our own raise, or our own move
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (QWidget* w : ours)
      if (w->isVisible() && w->internalWinId())
        xcb_configure_window(c_, static_cast<xcb_window_t>(w->internalWinId()), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (!ours.empty()) xcb_flush(c_);
    return false;
  }

 private:
  xcb_connection_t* c_;
  std::function<std::vector<QWidget*>()> windows_;
};

}  // namespace

void keep_raised(std::function<std::vector<QWidget*>()> windows) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Every restack and map among the root's children: added to what the toolkit already asks.
  std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)) {
    mask |= a->your_event_mask;
    free(a);
  }
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  qApp->installNativeEventFilter(new RaiseFilter(c, std::move(windows)));
}

}  // namespace framework::qt
