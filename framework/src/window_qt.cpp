// A window's operations, callable from any thread: each runs on the main thread with the live view.
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app_qt.h"
#include "convert_qt.h"
#include "drawn_region_qt.h"
#include "x11_qt.h"

namespace framework::qt {

// An invalid QColor means no colour to apply, and callers test for it. The light colour needs an
// explicitly light theme; an unset theme falls through to the general colour, although theme()
// reports it as light.
QColor background_of(const WindowConfig& c, std::optional<Theme> theme) {
  if (c.transparent) return {};
  if (theme == Theme::light && c.light_background_color) return QColor(q(*c.light_background_color));
  if (c.background_color) return QColor(q(*c.background_color));
  return {};
}

// Colours both the page and the widget behind it, which shows where the page has not painted. The
// palette entry has an effect only with auto-fill switched on.
void apply_background(QWebEngineView* view, const QColor& color) {
  if (!color.isValid()) return;
  if (view->page()) view->page()->setBackgroundColor(color);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, color);
  view->setPalette(palette);
  view->setAutoFillBackground(true);
}

// The order matters: the page is woken and an undrawn transparent window veiled before show(), so
// neither a discarded page nor an uncut window appears. Shapes are put on again afterwards, and
// the fit is repeated later because the frame's size is not yet known here.
Result<void> WindowImpl::show() {
  auto app = app_;
  return with_view<void>([app](WindowSlot& w) -> Result<void> {
    if (w.config.skip_taskbar) keep_off_taskbar(w.view);
    if (QColor bg = background_of(w.config, w.theme); bg.isValid()) set_native_background(w.view, bg);
    app->fit_to_work_area(w);
    AppImpl::wake_page(w);
    app->veil_until_drawn(w);
    w.view->show();
    AppImpl::reshape(w);
    app->fit_after_show(w.config.label);
    return {};
  });
}

// The answer is kept for two seconds, so frequent callers don't ask the system each time. A change
// in compositing can therefore go unnoticed for that long.
bool AppImpl::compositing_now() {
  const auto now = std::chrono::steady_clock::now();
  if (!compositing_seen_ || now - *compositing_seen_ > std::chrono::seconds(2)) {
    compositing_ = compositing_active();
    compositing_seen_ = now;
  }
  return compositing_;
}

// Without compositing a transparent window would show an opaque backdrop, so it starts with an
// empty list of drawn rectangles. An empty list is not the same as no list, which stands for an
// uncut window.
void AppImpl::veil_until_drawn(WindowSlot& w) {
  if (!w.config.transparent || compositing_now()) return;
  w.drawn_region = std::vector<QRect>{};
  set_drawn_shape(w.view, w.drawn_region);
  // Should no frame come (a page that drew before and is unchanged), the picture is taken anyway.
  QTimer::singleShot(1000, w.view, [this, label = w.config.label] {
    // The slot is looked up again by label, since the window may have gone during the wait.
    if (WindowSlot* w = slot_ptr_checked(label)) cut_to_drawing(*w);
  });
}

// Leaves region unset when compositing runs or no picture could be taken, which lifts an earlier
// cut. An unchanged region returns early, so the native shape is not set again for nothing.
void AppImpl::cut_to_drawing(WindowSlot& w) {
  if (!w.config.transparent || !w.view || !w.view->isVisible()) return;
  std::optional<std::vector<QRect>> region;
  if (!compositing_now()) {
    const QImage picture = w.view->grab_drawing();
    // Without a picture the window is better shown whole than not at all.
    if (!picture.isNull()) region = drawn_rects(picture);
  }
  if (region == w.drawn_region) return;
  w.drawn_region = std::move(region);
  set_drawn_shape(w.view, w.drawn_region);
}

// Puts the stored shapes back on the native window. Callers run it after show(), also when a flag
// change has replaced the native window.
void AppImpl::reshape(WindowSlot& w) {
  set_input_shape(w.view, w.input_region);
  if (w.drawn_region) set_drawn_shape(w.view, w.drawn_region);
}

Result<void> WindowImpl::hide() {
  auto app = app_;
  return with_view<void>([app](WindowSlot& w) -> Result<void> {
    w.view->hide();
    app->discard_when_left_hidden(w);
    return {};
  });
}

// The counter works as a ticket. If hiding makes it 5, showing makes it 6 and hiding again makes
// it 7, the first timer still holds 5 and does nothing; only the latest hide can discard the page.
// It is raised even without a configured delay.
void AppImpl::discard_when_left_hidden(WindowSlot& w) {
  const std::uint64_t mine = ++w.shown_or_hidden;
  if (!w.config.discard_hidden_after_ms) return;
  QTimer::singleShot(static_cast<int>(*w.config.discard_hidden_after_ms), w.view,
                     [this, label = w.config.label, mine] {
                       WindowSlot* w = slot_ptr_checked(label);
                       if (!w || w->shown_or_hidden != mine || !w->page || w->view->isVisible()) return;
                       // Frozen first, then discarded. The engine refuses (and says so on
                       // standard error) while a debugger is attached to the page.
                       using State = QWebEnginePage::LifecycleState;
                       w->page->setLifecycleState(State::Frozen);
                       // setLifecycleState returns nothing, so the state is read back to learn
                       // whether freezing was accepted.
                       if (w->page->lifecycleState() == State::Frozen) w->page->setLifecycleState(State::Discarded);
                     });
}

// Raising the counter cancels a discard still waiting from an earlier hide; this has to happen
// even when the page is already active.
void AppImpl::wake_page(WindowSlot& w) {
  ++w.shown_or_hidden;
  // A discarded page loads its document again: it opens as at start, on the store's state.
  if (w.page && w.page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
    w.page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
}

Result<bool> WindowImpl::is_visible() {
  return with_view<bool>([](WindowSlot& w) -> Result<bool> { return w.view->isVisible(); });
}

// Raising changes the stacking, activating asks for the active window, and setFocus directs the
// keyboard to the view. A window that can't take focus is refused before any of this.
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

// Only passes a request to the app under this label; the view is not closed directly here.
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
    // Stored even when no colour follows from it, because show() works out the native background
    // from it again. Without a valid colour, the previous background stays.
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

// Qt measures in logical pixels, so the frame's corner is scaled: 100 at a ratio of 1.5 is
// reported as 150. inner_position does the same without the frame.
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
    // Clearing user_drag stops the fits still pending from an earlier drop. Setting positioned
    // lets fit_to_work_area move the window while hidden, and dropping the kept corner makes the
    // next set_size measure it from the new place.
    w.user_drag = false;
    w.positioned = true;
    w.kept_corner.reset();
    w.view->move(p);
    // Qt delays the move event of a hidden widget until it is shown, so the change is reported by
    // hand.
    if (!w.view->isVisible() && before != w.view->pos()) w.view->notify_moved();
    return {};
  });
}

// Resizes while holding the right or bottom edge where keep_corner asks for it. Take a frameless
// window at x 100, 300 wide, with the right edge kept at 400. At 400 wide it belongs at 0, but a
// work area starting at 50 pushes it to 50. Back at 300 wide it returns to 400 - 300 = 100,
// because the stored edge is used and not the current one.
Result<void> WindowImpl::set_size(LogicalSize size) {
  auto app = app_;
  return with_view<void>([app, size](WindowSlot& w) -> Result<void> {
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    if (!(size.width >= 0 && size.height >= 0)) return err("invalid window size");
    QSize z(clamp_i32(size.width), clamp_i32(size.height));
    QSize before = w.view->size();
    const bool keeps = w.keep_right || w.keep_bottom;
    if (keeps && !w.kept_corner) {
      // pos() is the frame's corner while size() leaves the frame out, so the margins are added
      // before taking the edges.
      const QRect outer(w.view->pos(), before.grownBy(w.frame));
      w.kept_corner = QPoint(w.keep_right ? outer.x() + outer.width() : outer.x(),
                             w.keep_bottom ? outer.y() + outer.height() : outer.y());
    }
    // A fixed size is also the widget's minimum and maximum, so a plain resize would be held to
    // the old value.
    if (w.config.resizable) w.view->resize(z);
    else w.view->setFixedSize(z);
    // Measured from the kept corner each time, so a push back inside the work area is not kept
    // once the window is small enough again.
    if (keeps && before != z) {
      const QSize outer = z.grownBy(w.frame);
      const QPoint to(w.keep_right ? w.kept_corner->x() - outer.width() : w.kept_corner->x(),
                      w.keep_bottom ? w.kept_corner->y() - outer.height() : w.kept_corner->y());
      const QPoint was = w.view->pos();
      w.view->move(to);
      if (!w.view->isVisible() && was != w.view->pos()) w.view->notify_moved();
    }
    // A window that grows at the screen's edge moves in rather than past it.
    if (w.view->isVisible()) app->fit_to_work_area(w);
    if (!w.view->isVisible() && before != w.view->size()) w.view->notify_resized();
    return {};
  });
}

Result<void> WindowImpl::set_always_on_top(bool on) {
  return with_view<void>([on](WindowSlot& w) -> Result<void> {
    // Read before the flag changes, as the window is hidden afterwards. Taskbar state and shapes
    // must then be applied to the new native window.
    bool visible = w.view->isVisible();
    w.view->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // re-creates the native window hidden
    if (visible) {
      if (w.config.skip_taskbar) keep_off_taskbar(w.view);
      w.view->show();
      AppImpl::reshape(w);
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
    // Returning early spares an unchanged window the re-creation and the flicker of hiding and
    // showing.
    if (w.over_fullscreen == on) return {};
    w.over_fullscreen = on;
    if (on) app->watch_stacking();
    const bool visible = w.view->isVisible();
    // Saved because the new native window might not come up at the old place.
    const QPoint at = w.view->pos();
    // A window the window manager does not manage is stacked by its own requests alone, so a
    // focused full-screen window cannot be put over it. Re-creates the native window hidden.
    w.view->setWindowFlag(Qt::BypassWindowManagerHint, on);
    w.view->move(at);
    if (visible) {
      if (w.config.skip_taskbar) keep_off_taskbar(w.view);
      w.view->show();
      AppImpl::reshape(w);
      w.view->raise();
    }
    return {};
  });
}

Result<void> WindowImpl::set_input_region(std::optional<std::vector<QRect>> rects) {
  // Capturing by reference relies on with_view finishing the callable before it returns. The
  // region is stored so that reshape can apply it again later.
  return with_view<void>([&rects](WindowSlot& w) -> Result<void> {
    w.input_region = std::move(rects);
    set_input_shape(w.view, w.input_region);
    return {};
  });
}

Result<void> WindowImpl::raise() {
  return with_view<void>([](WindowSlot& w) -> Result<void> {
    if (w.view->isVisible()) w.view->raise();
    return {};
  });
}

// Moves nothing; it only sets what set_size will hold. The old corner is forgotten, so the next
// resize measures a new one for the chosen edges.
void WindowImpl::keep_corner(bool right, bool bottom) {
  (void)with_view<void>([right, bottom](WindowSlot& w) -> Result<void> {
    w.keep_right = right;
    w.keep_bottom = bottom;
    w.kept_corner.reset();
    return {};
  });
}

Result<void> WindowImpl::start_dragging() {
  auto app = app_;
  return with_view<void>([app](WindowSlot& w) -> Result<void> {
    // There is no handle until the native window has been created.
    QWindow* handle = w.view->windowHandle();
    if (!handle) return err("window has no native handle");
    // The drag changes where the edges are, so the next set_size must measure the corner anew.
    w.kept_corner.reset();
    // Where it is dropped, the window comes wholly inside the work area of its screen.
    auto dropped = [app, label = w.config.label] { app->fit_after_drop(label); };
    // No window manager moves a window it does not manage: it follows the pointer itself.
    if (w.over_fullscreen) {
      if (!follow_pointer(w.view, dropped)) return err("failed to start dragging");
      w.user_drag = true;
      return {};
    }
    if (!handle->startSystemMove()) return err("failed to start dragging");
    // Set only once the drag has started: fit_after_drop checks it before moving the window, and a
    // later set_position clears it.
    w.user_drag = true;
    when_released(w.view, dropped);
    return {};
  });
}

Result<std::optional<Monitor>> WindowImpl::current_monitor() {
  AppImpl* app = app_.get();
  return with_view<std::optional<Monitor>>([app](WindowSlot& w) -> Result<std::optional<Monitor>> {
    QScreen* screen = w.view->screen();
    // Having no screen counts as success with an empty value, not as an error.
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

// Registers the callback once, however often windows turn the mode on. The list is built afresh at
// each call, so a window that leaves the mode drops out without being unregistered.
void AppImpl::watch_stacking() {
  if (stacking_watched_) return;
  stacking_watched_ = true;
  // A weak pointer keeps the callback from holding the app alive; once the app is gone, the list
  // is empty.
  std::weak_ptr<AppImpl> weak = self();
  keep_raised([weak] {
    std::vector<QWidget*> out;
    if (auto app = weak.lock())
      for (auto& w : app->slots_)
        if (w->view && w->over_fullscreen) out.push_back(w->view);
    return out;
  });
}

}  // namespace framework::qt
