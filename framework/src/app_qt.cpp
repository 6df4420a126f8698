#include "app_qt.h"
#include "framework/resources.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "framework/asset_server.h"
#include "framework/json_depth.h"
#include "main_thread_qt.h"
#include "x11_qt.h"

namespace framework::qt {
namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string s(const QString& q) { return q.toStdString(); }

std::int32_t clamp_i32(double v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::lround(v));
}

std::uint32_t clamp_u32(double v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::lround(v));
}

QRect physical(const QRect& logical, double dpr) {
  return QRect(clamp_i32(logical.x() * dpr), clamp_i32(logical.y() * dpr), clamp_i32(logical.width() * dpr),
               clamp_i32(logical.height() * dpr));
}

// The colour an opaque window shows until its page draws, by the window's theme; invalid: none.
QColor background_of(const WindowConfig& c, std::optional<Theme> theme) {
  if (c.transparent) return {};
  if (theme == Theme::light && c.light_background_color) return QColor(q(*c.light_background_color));
  if (c.background_color) return QColor(q(*c.background_color));
  return {};
}

void apply_background(QWebEngineView* view, const QColor& color) {
  if (!color.isValid()) return;
  if (view->page()) view->page()->setBackgroundColor(color);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, color);
  view->setPalette(palette);
  view->setAutoFillBackground(true);
}

}  // namespace

// ---------------------------------------------------------------- windows

template <class T>
Result<T> WindowImpl::with_view(std::function<Result<T>(WindowSlot&)> fn) {
  std::shared_ptr<AppImpl> app = app_;
  std::string label = label_;
  return MainThread::instance().call<T>([app, label, fn = std::move(fn)]() -> Result<T> {
    WindowSlot* slot = app->slot(label);
    if (!slot || !slot->view) return err("window " + label + " not found");
    return fn(*slot);
  });
}

Result<void> WindowImpl::show() {
  auto app = app_;
  return with_view<void>([app](WindowSlot& w) -> Result<void> {
    if (w.config.skip_taskbar) keep_off_taskbar(w.view);
    if (QColor bg = background_of(w.config, w.theme); bg.isValid()) set_native_background(w.view, bg);
    app->fit_to_work_area(w);
    w.view->show();
    app->fit_after_show(w.config.label);
    return {};
  });
}

Result<void> WindowImpl::hide() {
  return with_view<void>([](WindowSlot& w) -> Result<void> {
    w.view->hide();
    return {};
  });
}

Result<bool> WindowImpl::is_visible() {
  return with_view<bool>([](WindowSlot& w) -> Result<bool> { return w.view->isVisible(); });
}

Result<void> WindowImpl::set_focus() {
  return with_view<void>([](WindowSlot& w) -> Result<void> {
    if (!w.config.focusable) return err("window is not focusable");
    w.view->raise();
    w.view->activateWindow();
    w.view->setFocus(Qt::OtherFocusReason);
    return {};
  });
}

Result<bool> WindowImpl::is_focused() {
  return with_view<bool>([](WindowSlot& w) -> Result<bool> { return w.view->isActiveWindow(); });
}

Result<void> WindowImpl::close() {
  auto app = app_;
  std::string label = label_;
  return with_view<void>([app, label](WindowSlot&) -> Result<void> {
    app->request_close(label, false);
    return {};
  });
}

Result<void> WindowImpl::set_title(std::string title) {
  return with_view<void>([title = std::move(title)](WindowSlot& w) -> Result<void> {
    w.view->setWindowTitle(q(title));
    return {};
  });
}

Result<std::string> WindowImpl::title() {
  return with_view<std::string>([](WindowSlot& w) -> Result<std::string> { return s(w.view->windowTitle()); });
}

Result<void> WindowImpl::set_theme(std::optional<Theme> theme) {
  // X11 gives no per-window frame theme; the choice is kept and reported. The page's
  // prefers-color-scheme keeps following the system either way.
  return with_view<void>([theme](WindowSlot& w) -> Result<void> {
    w.theme = theme;
    // What shows before the page draws follows its theme from the next paint on.
    if (QColor bg = background_of(w.config, theme); bg.isValid()) {
      apply_background(w.view, bg);
      set_native_background(w.view, bg);
    }
    return {};
  });
}

Result<Theme> WindowImpl::theme() {
  return with_view<Theme>([](WindowSlot& w) -> Result<Theme> { return w.theme.value_or(Theme::light); });
}

Result<double> WindowImpl::scale_factor() {
  return with_view<double>([](WindowSlot& w) -> Result<double> { return w.view->devicePixelRatioF(); });
}

Result<PhysicalPosition> WindowImpl::outer_position() {
  return with_view<PhysicalPosition>([](WindowSlot& w) -> Result<PhysicalPosition> {
    double dpr = w.view->devicePixelRatioF();
    QPoint p = w.view->frameGeometry().topLeft();
    return PhysicalPosition{clamp_i32(p.x() * dpr), clamp_i32(p.y() * dpr)};
  });
}

Result<PhysicalSize> WindowImpl::outer_size() {
  return with_view<PhysicalSize>([](WindowSlot& w) -> Result<PhysicalSize> {
    double dpr = w.view->devicePixelRatioF();
    QSize z = w.view->frameGeometry().size();
    return PhysicalSize{clamp_u32(z.width() * dpr), clamp_u32(z.height() * dpr)};
  });
}

Result<PhysicalPosition> WindowImpl::inner_position() {
  return with_view<PhysicalPosition>([](WindowSlot& w) -> Result<PhysicalPosition> {
    double dpr = w.view->devicePixelRatioF();
    QPoint p = w.view->geometry().topLeft();
    return PhysicalPosition{clamp_i32(p.x() * dpr), clamp_i32(p.y() * dpr)};
  });
}

Result<PhysicalSize> WindowImpl::inner_size() {
  return with_view<PhysicalSize>([](WindowSlot& w) -> Result<PhysicalSize> {
    double dpr = w.view->devicePixelRatioF();
    QSize z = w.view->size();
    return PhysicalSize{clamp_u32(z.width() * dpr), clamp_u32(z.height() * dpr)};
  });
}

Result<void> WindowImpl::set_position(Position position) {
  return with_view<void>([position](WindowSlot& w) -> Result<void> {
    double dpr = w.view->devicePixelRatioF();
    QPoint p;
    if (auto* l = std::get_if<LogicalPosition>(&position)) {
      p = QPoint(clamp_i32(l->x), clamp_i32(l->y));
    } else {
      auto& ph = std::get<PhysicalPosition>(position);
      p = QPoint(clamp_i32(ph.x / dpr), clamp_i32(ph.y / dpr));
    }
    QPoint before = w.view->pos();
    w.user_drag = false;
    w.positioned = true;
    w.view->move(p);
    if (!w.view->isVisible() && before != w.view->pos()) w.view->notify_moved();
    return {};
  });
}

Result<void> WindowImpl::set_size(LogicalSize size) {
  auto app = app_;
  return with_view<void>([app, size](WindowSlot& w) -> Result<void> {
    if (!(size.width >= 0 && size.height >= 0)) return err("invalid window size");
    QSize z(clamp_i32(size.width), clamp_i32(size.height));
    QSize before = w.view->size();
    if (w.config.resizable) w.view->resize(z);
    else w.view->setFixedSize(z);
    // A window that grows at the screen's edge moves in rather than past it.
    if (w.view->isVisible()) app->fit_to_work_area(w);
    if (!w.view->isVisible() && before != w.view->size()) w.view->notify_resized();
    return {};
  });
}

Result<void> WindowImpl::set_always_on_top(bool on) {
  return with_view<void>([on](WindowSlot& w) -> Result<void> {
    bool visible = w.view->isVisible();
    w.view->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // re-creates the native window hidden
    if (visible) {
      if (w.config.skip_taskbar) keep_off_taskbar(w.view);
      w.view->show();
    }
    return {};
  });
}

Result<bool> WindowImpl::is_always_on_top() {
  return with_view<bool>(
      [](WindowSlot& w) -> Result<bool> { return w.view->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
}

Result<void> WindowImpl::set_over_fullscreen(bool on) {
  auto app = app_;
  return with_view<void>([app, on](WindowSlot& w) -> Result<void> {
    if (w.over_fullscreen == on) return {};
    w.over_fullscreen = on;
    if (on) app->watch_stacking();
    const bool visible = w.view->isVisible();
    const QPoint at = w.view->pos();
    // A window the window manager does not manage is stacked by its own requests alone, so a
    // focused full-screen window cannot be put over it. Re-creates the native window hidden.
    w.view->setWindowFlag(Qt::BypassWindowManagerHint, on);
    w.view->move(at);
    if (visible) {
      if (w.config.skip_taskbar) keep_off_taskbar(w.view);
      w.view->show();
      w.view->raise();
    }
    return {};
  });
}

Result<void> WindowImpl::start_dragging() {
  auto app = app_;
  return with_view<void>([app](WindowSlot& w) -> Result<void> {
    QWindow* handle = w.view->windowHandle();
    if (!handle) return err("window has no native handle");
    // Where it is dropped, the window comes wholly inside the work area of its screen.
    auto dropped = [app, label = w.config.label] { app->fit_after_drop(label); };
    // No window manager moves a window it does not manage: it follows the pointer itself.
    if (w.over_fullscreen) {
      if (!follow_pointer(w.view, dropped)) return err("failed to start dragging");
      w.user_drag = true;
      return {};
    }
    if (!handle->startSystemMove()) return err("failed to start dragging");
    w.user_drag = true;
    when_released(w.view, dropped);
    return {};
  });
}

Result<std::optional<Monitor>> WindowImpl::current_monitor() {
  AppImpl* app = app_.get();
  return with_view<std::optional<Monitor>>([app](WindowSlot& w) -> Result<std::optional<Monitor>> {
    QScreen* screen = w.view->screen();
    if (!screen) return std::optional<Monitor>{};
    return std::optional<Monitor>(app->monitor_of(screen));
  });
}

Result<std::uint64_t> WindowImpl::frames_drawn() {
  return with_view<std::uint64_t>([](WindowSlot& w) -> Result<std::uint64_t> { return w.view->frames(); });
}

void WindowImpl::emit(std::string_view event, std::string json_payload) {
  app_->emit_to(label_, event, std::move(json_payload));
}

// ---------------------------------------------------------------- application

AppImpl::AppImpl(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler)
    : context_(std::move(context)),
      paths_(context_.config.identifier, context_.config.resource_dir_env),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)) {
  core_plugins_.push_back(make_window_commands(*this));
  core_plugins_.push_back(make_event_commands(*this));
  core_plugins_.push_back(make_app_commands(*this));
  core_plugins_.push_back(make_resource_commands());
}

AppImpl::~AppImpl() { shutdown(); }

std::optional<int> AppImpl::early_exit() const {
  int c = early_exit_.load();
  if (c < 0) return std::nullopt;
  return c;
}

Result<void> AppImpl::init_plugins() {
  auto me = self();
  for (auto& p : plugins_) {
    auto r = p->init(me);
    if (!r) return err("plugin " + std::string(p->name()) + " failed to initialise: " + r.error());
    ++initialised_;
    if (early_exit()) return {};
  }
  return {};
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
  auto r = MainThread::instance().call<std::optional<WorkArea>>([x, y]() -> Result<std::optional<WorkArea>> {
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
    QRect a = physical(best->availableGeometry(), best->devicePixelRatio());
    return std::optional<WorkArea>(WorkArea{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
  });
  if (!r) return std::nullopt;
  return *r;
}

void AppImpl::set_user_move_listener(UserMoveListener listener) {
  MainThread::instance().call<bool>([this, listener = std::move(listener)]() mutable -> Result<bool> {
    user_moved_ = std::move(listener);
    return true;
  });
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
  const QRect area = screen->availableGeometry();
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

void AppImpl::watch_stacking() {
  if (stacking_watched_) return;
  stacking_watched_ = true;
  std::weak_ptr<AppImpl> weak = self();
  keep_raised([weak] {
    std::vector<QWidget*> out;
    if (auto app = weak.lock())
      for (auto& w : app->slots_)
        if (w->view && w->over_fullscreen) out.push_back(w->view);
    return out;
  });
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

Plugin* AppImpl::plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void AppImpl::exit(int code) {
  if (!loop_started_) {
    int expected = -1;
    early_exit_.compare_exchange_strong(expected, code < 0 ? 1 : code);
    return;
  }
  MainThread::instance().post([code] { QCoreApplication::exit(code); });
}

std::shared_ptr<Window> AppImpl::get_window(std::string_view label) {
  std::string l(label);
  auto exists = MainThread::instance().call<bool>([this, l]() -> Result<bool> {
    auto* w = slot(l);
    return w && w->view;
  });
  if (!exists || !*exists) return nullptr;
  return std::make_shared<WindowImpl>(self(), l);
}

std::vector<std::shared_ptr<Window>> AppImpl::windows() {
  auto labels = MainThread::instance().call<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto& w : slots_)
      if (w->view) out.push_back(w->config.label);
    return out;
  });
  std::vector<std::shared_ptr<Window>> out;
  if (labels)
    for (auto& l : *labels) out.push_back(std::make_shared<WindowImpl>(self(), l));
  return out;
}

WindowSlot* AppImpl::slot(std::string_view label) {
  for (auto& w : slots_)
    if (w->config.label == label) return w.get();
  return nullptr;
}

void AppImpl::deliver(WindowSlot& w, std::string_view event, const std::string& payload) {
  if (!w.bridge || !w.local) return;
  auto [lo, hi] = w.listeners.equal_range(std::string(event));
  if (lo == hi) return;
  std::vector<double> ids;
  for (auto it = lo; it != hi; ++it) ids.push_back(it->second);
  QString name = q(event), body = q(payload);
  for (double id : ids) Q_EMIT w.bridge->event(id, name, body);
}

void AppImpl::emit(std::string_view event, std::string json_payload) {
  auto me = self();
  if (!me) return;
  MainThread::instance().post([me, event = std::string(event), payload = std::move(json_payload)] {
    for (auto& w : me->slots_) me->deliver(*w, event, payload);
  });
}

void AppImpl::emit_to(std::string_view label, std::string_view event, std::string json_payload) {
  auto me = self();
  if (!me) return;
  MainThread::instance().post(
      [me, label = std::string(label), event = std::string(event), payload = std::move(json_payload)] {
        if (auto* w = me->slot(label)) me->deliver(*w, event, payload);
      });
}

bool AppImpl::sync_document(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w || !w->page) return false;
  // A message arrives after every message its document sent before a navigation commits and
  // before any the next document sends (only the current document's messages are taken at all),
  // so the document committed now is its sender. Each of these two runs ahead of the commit in
  // one kind of navigation: the shown address in one the program or a debugger starts, the
  // history's current entry in a move through the history. Both must be of the app's origin.
  QWebEngineHistory* history = w->page->history();
  bool local = w->page->is_app_origin(w->page->url()) && history &&
               w->page->is_app_origin(history->currentItem().url());
  if (local == w->local) return local;
  page_gone(label);
  w->local = local;
  return local;
}

void AppImpl::document_attached(const std::string& label) {
  // A page of another origin may say so too; only the app's own documents start anew here.
  if (sync_document(label)) page_gone(label);
}

void AppImpl::page_gone(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w) return;
  ++*w->document;
  w->listeners.clear();
  resource_table(*this).close_all(label);
}

void AppImpl::handle_page_call(const std::string& label, double id, const QString& cmd, const QString& args,
                               bool bytes) {
  WindowSlot* w = slot(label);
  if (!w || !w->bridge) return;
  // A document of another origin hears nothing, not even a refusal.
  if (!sync_document(label)) return;
  QPointer<Bridge> bridge = w->bridge;
  auto document = w->document;
  const std::uint64_t sender = *document;
  auto responder = [bridge, document, sender, id](Reply reply) {
    auto send = [bridge, document, sender, id, ok = reply.ok, body = q(reply.body)] {
      if (bridge && *document == sender) Q_EMIT bridge->reply(id, ok, body);
    };
    if (MainThread::is_main()) send();
    else MainThread::instance().post(send);
  };
  Payload payload;
  if (bytes) {
    QByteArray raw = QByteArray::fromBase64(args.toLatin1());
    payload = std::vector<std::uint8_t>(raw.begin(), raw.end());
  } else {
    const std::string text = args.toStdString();
    // Handlers copy and write what they get, once per level.
    if (!json_within_depth(text)) {
      responder(Reply{false, "invalid IPC payload: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
      return;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      responder(Reply{false, "invalid IPC payload: not JSON"});
      return;
    }
    payload = std::move(parsed);
  }
  auto channel = [bridge, document, sender](double channel_id, std::string json_text) {
    auto send = [bridge, document, sender, channel_id, body = q(json_text)] {
      if (bridge && *document == sender) Q_EMIT bridge->event(channel_id, QString(), body);
    };
    if (MainThread::is_main()) send();
    else MainThread::instance().post(send);
  };
  Invoke call(s(cmd), std::move(payload), label, self(), responder, channel);
  dispatch(call, true);
}

void AppImpl::dispatch(Invoke& call, bool local) {
  const std::string& cmd = call.command();
  try {
    // Grants are for the application's own pages: a page of any other origin reaches nothing,
    // the application's commands included.
    if (!local) {
      call.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    if (cmd.starts_with("plugin:")) {
      if (!context_.acl.allows(cmd, call.window_label(), local)) {
        call.reject("Command " + cmd + " not allowed by ACL");
        return;
      }
      call.set_scope(context_.acl.call_scope(cmd, call.window_label(), local));
      std::string_view rest = std::string_view(cmd).substr(7);
      auto bar = rest.find('|');
      std::string_view group = rest.substr(0, bar);
      std::string_view name = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
      Plugin* target = nullptr;
      for (auto& p : core_plugins_)
        if (p->name() == group) target = p.get();
      if (!target) target = plugin(group);
      bool handled = target && target->handle(name, call);
      if (!handled && !call.answered()) call.reject("Command " + cmd + " not found");
      return;
    }
    bool handled = handler_ && handler_(call);
    if (!handled && !call.answered()) call.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    call.reject(e.what());
  } catch (...) {
    call.reject("command " + cmd + " failed");
  }
}

void AppImpl::request_close(const std::string& label, bool confirmed) {
  WindowSlot* w = slot_ptr_checked(label);
  if (!w) return;
  if (!confirmed && w->listeners.count("window:close-requested") > 0) {
    deliver(*w, "window:close-requested", "null");
    return;
  }
  w->view->confirm_close();
  w->view->close();
  destroy_window(label);  // also when the widget was hidden and got no close event
}

void AppImpl::destroy_window(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w || !w->view) return;
  page_gone(label);
  w->view->deleteLater();
  w->view = nullptr;
  bool any = false;
  for (auto& x : slots_)
    if (x->view) any = true;
  // The last window gone ends the program, as closing an application's last window does.
  if (!any) QCoreApplication::exit(0);
}

Result<void> AppImpl::create_windows() {
  const auto& cfg = context_.config;
  auto data = paths_.app_data_dir();
  if (!data) return err("failed to get app data dir: " + data.error());
  // The pages' storage lives there; without it every setting would be lost at exit.
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (ec) return err("failed to create the app data dir " + data->string() + ": " + ec.message());

  // One persistent profile for every window, so storage and storage events are shared.
  profile_ = new QWebEngineProfile(QStringLiteral("pages"), qApp);
  profile_->setPersistentStoragePath(q((*data / "webview").string()));
  profile_->setCachePath(q((*data / "webview-cache").string()));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);

  auto me = self();
  std::weak_ptr<AppImpl> weak = me;
  auto* handler = new SchemeHandler(
      [weak](QWebEngineUrlRequestJob* job) {
        auto app = weak.lock();
        if (!app) {
          job->fail(QWebEngineUrlRequestJob::RequestAborted);
          return;
        }
        const auto& c = app->context_.config;
        if (job->requestUrl().host() != q(c.origin_host)) {
          job->fail(QWebEngineUrlRequestJob::UrlNotFound);
          return;
        }
        auto served = serve(app->context_.assets, s(job->requestUrl().path(QUrl::FullyEncoded)), c.security.csp);
        if (!served) {
          std::fprintf(stderr, "framework: %s\n", served.error().c_str());
          job->fail(QWebEngineUrlRequestJob::RequestFailed);
          return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(served->body.data(), static_cast<qsizetype>(served->body.size())));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(served->mime_type), buffer);
      },
      profile_);
  profile_->installUrlSchemeHandler(QByteArray::fromStdString(cfg.origin_scheme), handler);

  std::string plugin_scripts;
  for (auto& p : plugins_)
    for (auto& sc : p->page_scripts()) plugin_scripts += "\n;" + sc;

  if (context_.default_window_icon.rgba.size() ==
      static_cast<std::size_t>(context_.default_window_icon.width) * context_.default_window_icon.height * 4) {
    QImage icon(context_.default_window_icon.rgba.data(), static_cast<int>(context_.default_window_icon.width),
                static_cast<int>(context_.default_window_icon.height), QImage::Format_RGBA8888);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.copy())));
  }

  // For tests only: a window may then be sent to any site, to show that such a page hears nothing.
  const bool any_origin = qEnvironmentVariable("FRAMEWORK_TEST_ANY_NAVIGATION") == QLatin1String("1");
  for (const auto& wc : cfg.windows) {
    auto slot = std::make_unique<WindowSlot>();
    slot->config = wc;
    const std::string label = wc.label;
    WebView::Hooks hooks;
    // A drag moves the window many times per frame; the page hears the latest state once per
    // turn of the event loop, so each of its answers (an IPC call) is not multiplied.
    hooks.moved = [this, label] {
      auto* w = slot_ptr_checked(label);
      if (!w || w->move_pending) return;
      w->move_pending = true;
      QTimer::singleShot(0, w->view, [this, label] {
        auto* w = slot_ptr_checked(label);
        if (!w) return;
        w->move_pending = false;
        double dpr = w->view->devicePixelRatioF();
        QPoint p = w->view->frameGeometry().topLeft();
        nlohmann::ordered_json j{{"x", clamp_i32(p.x() * dpr)}, {"y", clamp_i32(p.y() * dpr)}};
        deliver(*w, "window:moved", j.dump());
        if (w->user_drag && user_moved_) user_moved_(label, LogicalPosition{double(p.x()), double(p.y())});
      });
    };
    hooks.resized = [this, label] {
      auto* w = slot_ptr_checked(label);
      if (!w || w->resize_pending) return;
      w->resize_pending = true;
      QTimer::singleShot(0, w->view, [this, label] {
        auto* w = slot_ptr_checked(label);
        if (!w) return;
        w->resize_pending = false;
        double dpr = w->view->devicePixelRatioF();
        nlohmann::ordered_json j{{"width", clamp_u32(w->view->width() * dpr)},
                                 {"height", clamp_u32(w->view->height() * dpr)}};
        deliver(*w, "window:resized", j.dump());
      });
    };
    hooks.close_requested = [this, label] {
      auto* w = slot_ptr_checked(label);
      if (!w) return true;
      if (w->listeners.count("window:close-requested") == 0) return true;
      deliver(*w, "window:close-requested", "null");
      return false;
    };
    hooks.closed = [this, label] { destroy_window(label); };
    // The window manager gives the focus on a click only to the windows it manages.
    hooks.pressed = [this, label] {
      auto* w = slot_ptr_checked(label);
      if (w && w->over_fullscreen && w->config.focusable) w->view->activateWindow();
    };

    Qt::WindowFlags flags = wc.skip_taskbar ? Qt::Tool : Qt::Window;
    if (!wc.decorations) flags |= Qt::FramelessWindowHint;
    if (wc.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!wc.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    // Button hints apply to framed windows; with them Qt would frame a frameless one.
    if (wc.decorations && (!wc.maximizable || !wc.minimizable || !wc.closable)) {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
      if (wc.maximizable) flags |= Qt::WindowMaximizeButtonHint;
      if (wc.minimizable) flags |= Qt::WindowMinimizeButtonHint;
      if (wc.closable) flags |= Qt::WindowCloseButtonHint;
    }

    auto* view = new WebView(std::move(hooks));
    view->setWindowFlags(flags);
    view->setWindowTitle(q(wc.title));
    if (wc.transparent) {
      view->setAttribute(Qt::WA_TranslucentBackground);
      view->setStyleSheet(QStringLiteral("background: transparent"));
    }
    const QColor background = background_of(wc, std::nullopt);
    view->setAcceptDrops(wc.drag_drop_enabled);
    QSize size(clamp_i32(wc.inner_size.width), clamp_i32(wc.inner_size.height));
    if (wc.resizable) view->resize(size);
    else view->setFixedSize(size);
    if (wc.min_inner_size)
      view->setMinimumSize(clamp_i32(wc.min_inner_size->width), clamp_i32(wc.min_inner_size->height));
    if (wc.max_inner_size)
      view->setMaximumSize(clamp_i32(wc.max_inner_size->width), clamp_i32(wc.max_inner_size->height));
    if (wc.position) view->move(clamp_i32(wc.position->x), clamp_i32(wc.position->y));
    slot->positioned = wc.position.has_value();

    auto* page = new Page(profile_, q(cfg.origin_scheme), q(cfg.origin_host), any_origin, view);
    if (wc.transparent) page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, wc.focus);

    auto* channel = new QWebChannel(page);
    auto* bridge = new Bridge(
        [this, label](double id, QString cmd, QString args, bool bytes) { handle_page_call(label, id, cmd, args, bytes); },
        [this, label] { document_attached(label); }, page);
    channel->registerObject(QStringLiteral("framework"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    // A document that came without a message of its own (one of another origin) is caught here.
    QObject::connect(page, &QWebEnginePage::urlChanged, page, [this, label] { sync_document(label); });
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, label] { sync_document(label); });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [this, label] { page_gone(label); });

    QWebEngineScript boot;
    boot.setName(QStringLiteral("framework-bootstrap"));
    boot.setInjectionPoint(QWebEngineScript::DocumentCreation);
    boot.setWorldId(QWebEngineScript::MainWorld);
    boot.setRunsOnSubFrames(false);
    boot.setSourceCode(q(bootstrap_script(label) + plugin_scripts));
    page->scripts().insert(boot);

    view->setPage(page);
    // Under the page until its document paints (the X window's own is set when it is shown).
    apply_background(view, background);
    slot->view = view;
    slot->page = page;
    slot->bridge = bridge;
    slots_.push_back(std::move(slot));

    QUrl url;
    url.setScheme(q(cfg.origin_scheme));
    url.setHost(q(cfg.origin_host));
    url.setPath(q("/" + wc.url));
    page->load(url);
    if (wc.visible) {
      if (wc.skip_taskbar) keep_off_taskbar(view);
      if (background.isValid()) set_native_background(view, background);
      fit_to_work_area(*slots_.back());
      view->show();
      fit_after_show(label);
    }
  }
  start_frame_log();
  return {};
}

void AppImpl::start_frame_log() {
  bool ok = false;
  int ms = qEnvironmentVariableIntValue("FRAMEWORK_FRAME_LOG", &ok);
  if (!ok || ms <= 0) return;
  auto* timer = new QTimer(profile_);
  QObject::connect(timer, &QTimer::timeout, timer, [this] {
    std::string line = "framework: frames drawn";
    for (auto& w : slots_)
      if (w->view) line += " " + w->config.label + "=" + std::to_string(w->view->frames());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  timer->start(ms);
}

WindowSlot* AppImpl::slot_ptr_checked(const std::string& label) {
  WindowSlot* w = slot(label);
  return (w && w->view) ? w : nullptr;
}

void AppImpl::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  MainThread::instance().close();
  auto me = self();
  // Only plugins that were initialised get their exit work, newest first.
  for (std::size_t i = initialised_; i-- > 0;) {
    try {
      plugins_[i]->on_exit(me);
    } catch (...) {
    }
  }
  state_.clear();
  runtime_.shutdown();
  for (auto& w : slots_) {
    delete w->view.data();
    w->view = nullptr;
  }
  slots_.clear();
  delete profile_.data();
}

// ---------------------------------------------------------------- bootstrap

std::string bootstrap_script(const std::string& label) {
  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  std::string channel;
  if (channel_js.open(QIODevice::ReadOnly)) channel = channel_js.readAll().toStdString();
  else std::fprintf(stderr, "framework: qwebchannel.js is missing from the Qt resources\n");
  static const char* const kBoot = R"JS(
;(function () {
  'use strict';
  if (window.__FRAMEWORK__) return;
  var label = __LABEL__;
  var nextId = 1, pending = new Map(), handlers = new Map(), queue = [], bridge = null, attached = false;
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function send(m) { bridge.invoke(m.id, m.cmd, m.args, m.bytes); }
  // Until the core has taken this document's first message, what comes is an earlier one's.
  function onReply(id, ok, body) {
    if (!attached) return;
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(body); return; }
    var v;
    try { v = JSON.parse(body); } catch (e) { p.reject(String(e)); return; }
    p.resolve(v);
  }
  function onEvent(handler, name, payload) {
    if (!attached) return;
    var h = handlers.get(handler);
    if (!h) return;
    var v = null;
    try { v = JSON.parse(payload); } catch (e) {}
    try { h(name, v); } catch (e) { setTimeout(function () { throw e; }); }
  }
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.framework;
      bridge.reply.connect(onReply);
      bridge.event.connect(onEvent);
      // Before any call: the core drops what an earlier document of the window left.
      bridge.attach(function () {
        attached = true;
        var q = queue; queue = [];
        q.forEach(send);
      });
    });
  }
  var api = {
    label: label,
    // Whether the window was showing when this document was created.
    initialVisibility: document.visibilityState,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++, bytes = false, text;
        try {
          if (args instanceof Uint8Array) { bytes = true; text = toBase64(args); }
          else text = JSON.stringify(args === undefined ? {} : args);
        } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        var m = { id: id, cmd: String(cmd), args: text, bytes: bytes };
        if (attached) send(m); else queue.push(m);
      });
    },
    registerHandler: function (fn) { var id = nextId++; handlers.set(id, fn); return id; },
    unregisterHandler: function (id) { handlers.delete(id); }
  };
  Object.defineProperty(window, '__FRAMEWORK__', { value: Object.freeze(api), configurable: false, writable: false });
  connect();
})();
)JS";
  std::string boot = kBoot;
  boot.replace(boot.find("__LABEL__"), 9, nlohmann::json(label).dump());
  return channel + boot;
}

}  // namespace framework::qt
