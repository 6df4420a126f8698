// Screens and work areas, and keeping windows inside the work area of their screen.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app_qt.h"
#include "convert_qt.h"
#include "main_thread_qt.h"
#include "x11_qt.h"

namespace framework::qt {

QRect AppImpl::work_area_of(QScreen* screen) const {
  // The window manager's work area spans every monitor, so a panel on one monitor cuts the others
  // too (or, with some, none at all). Where the panels' own bands can be read, each monitor's
  // area is its own less the bands on it, as on a single monitor.
  const auto struts = screen_struts();
  if (!struts) return screen->availableGeometry();
  const double dpr = screen->devicePixelRatio();
  const QRect g = physical(screen->geometry(), dpr);
  const WorkArea a = monitor_work_area({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, struts->width,
                                       struts->height, struts->struts);
  return QRect(QPoint(clamp_i32(std::ceil(a.left / dpr)), clamp_i32(std::ceil(a.top / dpr))),
               QPoint(clamp_i32(std::floor(a.right / dpr)) - 1, clamp_i32(std::floor(a.bottom / dpr)) - 1));
}

Monitor AppImpl::monitor_of(QScreen* screen) const {
  Monitor m;
  double dpr = screen->devicePixelRatio();
  QRect g = physical(screen->geometry(), dpr);
  m.name = s(screen->name());
  m.position = {g.x(), g.y()};
  m.size = {clamp_u32(g.width()), clamp_u32(g.height())};
  m.scale_factor = dpr;
  return m;
}

Result<std::optional<Monitor>> AppImpl::primary_monitor() {
  return MainThread::instance().call<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    QScreen* p = QGuiApplication::primaryScreen();
    if (!p) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(p));
  });
}

Result<std::vector<Monitor>> AppImpl::available_monitors() {
  return MainThread::instance().call<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
    std::vector<Monitor> out;
    for (QScreen* sc : QGuiApplication::screens()) out.push_back(monitor_of(sc));
    return out;
  });
}

std::optional<WorkArea> AppImpl::work_area_at(std::int32_t x, std::int32_t y) {
  auto r = MainThread::instance().call<std::optional<WorkArea>>([this, x, y]() -> Result<std::optional<WorkArea>> {
    QScreen* best = nullptr;
    double best_d = std::numeric_limits<double>::max();
    for (QScreen* sc : QGuiApplication::screens()) {
      QRect g = physical(sc->geometry(), sc->devicePixelRatio());
      double dx = x < g.left() ? g.left() - x : (x > g.right() ? x - g.right() : 0);
      double dy = y < g.top() ? g.top() - y : (y > g.bottom() ? y - g.bottom() : 0);
      double d = dx * dx + dy * dy;
      if (d < best_d) {
        best_d = d;
        best = sc;
      }
    }
    if (!best) return std::optional<WorkArea>{};
    QRect a = physical(work_area_of(best), best->devicePixelRatio());
    return std::optional<WorkArea>(WorkArea{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
  });
  if (!r) return std::nullopt;
  return *r;
}

void AppImpl::fit_to_work_area(WindowSlot& w) {
  WebView* v = w.view;
  if (!v) return;
  if (v->isVisible()) {
    const QRect outer = v->frameGeometry(), inner = v->geometry();
    w.frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  }
  const QMargins f = w.frame;
  // The screen the window is on, or opens on: the one under its centre, else the nearest.
  QRect outer(v->pos(), v->size().grownBy(f));
  QScreen* screen = QGuiApplication::screenAt(outer.center());
  if (!screen) {
    double best = std::numeric_limits<double>::max();
    for (QScreen* sc : QGuiApplication::screens()) {
      QRect g = sc->geometry();
      double dx = std::max({g.left() - outer.center().x(), 0, outer.center().x() - g.right()});
      double dy = std::max({g.top() - outer.center().y(), 0, outer.center().y() - g.bottom()});
      if (dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        screen = sc;
      }
    }
  }
  if (!screen) return;
  const QRect area = work_area_of(screen);
  const QSize room(std::max(1, area.width() - f.left() - f.right()), std::max(1, area.height() - f.top() - f.bottom()));

  // A minimum larger than the screen gives way; the configured one comes back where it fits.
  if (w.config.min_inner_size) {
    QSize min(clamp_i32(w.config.min_inner_size->width), clamp_i32(w.config.min_inner_size->height));
    min = min.boundedTo(room);
    if (v->minimumSize() != min && w.config.resizable) v->setMinimumSize(min);
  }
  const QSize size = v->size();
  const QSize fitted = size.boundedTo(room);
  if (fitted != size) {
    if (w.config.resizable) v->resize(fitted);
    else v->setFixedSize(fitted);
  }
  if (!w.positioned && !v->isVisible()) return;  // the window manager places it
  outer = QRect(v->pos(), v->size().grownBy(f));
  QPoint to = outer.topLeft();
  to.setX(std::clamp(to.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
  to.setY(std::clamp(to.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  if (to != outer.topLeft()) {
    v->move(to);  // a window's position is its frame's corner
    if (!v->isVisible()) v->notify_moved();
  }
}

void AppImpl::fit_after_drop(const std::string& label) {
  // The window manager may still be finishing the move when the button comes up.
  for (int ms : {0, 250, 1000}) {
    WindowSlot* w = slot_ptr_checked(label);
    if (!w) return;
    QTimer::singleShot(ms, w->view, [this, label] {
      if (auto* w = slot_ptr_checked(label); w && w->view->isVisible() && w->user_drag) fit_to_work_area(*w);
    });
  }
}

void AppImpl::fit_after_show(const std::string& label) {
  // The frame is known only once the window manager has framed the window, a moment after it
  // is shown.
  for (int ms : {100, 400, 1200}) {
    WindowSlot* w = slot_ptr_checked(label);
    if (!w) return;
    QTimer::singleShot(ms, w->view, [this, label] {
      if (auto* w = slot_ptr_checked(label); w && w->view->isVisible()) fit_to_work_area(*w);
    });
  }
}

}  // namespace framework::qt
