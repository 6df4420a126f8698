// Creating the configured windows: the profile their pages share, and for each window its view,
// page, channel and bootstrap, loaded and shown as configured.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app_qt.h"
#include "bootstrap_qt.h"
#include "convert_qt.h"
#include "x11_qt.h"
#include "framework/private_files.h"

namespace framework::qt {
namespace {

void set_default_window_icon(const Icon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               QImage::Format_RGBA8888);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
}

// What the plugins add to every page, run after the bootstrap.
std::string plugin_page_scripts(const std::vector<std::unique_ptr<Plugin>>& plugins) {
  std::string scripts;
  for (auto& p : plugins)
    for (auto& sc : p->page_scripts()) scripts += "\n;" + sc;
  return scripts;
}

Qt::WindowFlags window_flags(const WindowConfig& wc) {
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
  return flags;
}

// The top-level view with the configured attributes, size and place; not shown yet.
WebView* make_view(const WindowConfig& wc, WebView::Hooks hooks) {
  auto* view = new WebView(std::move(hooks));
  view->setWindowFlags(window_flags(wc));
  view->setWindowTitle(q(wc.title));
  if (wc.transparent) {
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setStyleSheet(QStringLiteral("background: transparent"));
  }
  view->setAcceptDrops(wc.drag_drop_enabled);
  QSize size(clamp_i32(wc.inner_size.width), clamp_i32(wc.inner_size.height));
  if (wc.resizable) view->resize(size);
  else view->setFixedSize(size);
  if (wc.min_inner_size)
    view->setMinimumSize(clamp_i32(wc.min_inner_size->width), clamp_i32(wc.min_inner_size->height));
  if (wc.max_inner_size)
    view->setMaximumSize(clamp_i32(wc.max_inner_size->width), clamp_i32(wc.max_inner_size->height));
  if (wc.position) view->move(clamp_i32(wc.position->x), clamp_i32(wc.position->y));
  return view;
}

// Calls report with the live window after this turn of the event loop, once however often it is
// asked for until then.
void once_this_turn(AppImpl& app, const std::string& label, bool WindowSlot::*pending,
                    std::function<void(WindowSlot&)> report) {
  WindowSlot* w = app.slot_ptr_checked(label);
  if (!w || w->*pending) return;
  w->*pending = true;
  QTimer::singleShot(0, w->view, [&app, label, pending, report = std::move(report)] {
    WindowSlot* w = app.slot_ptr_checked(label);
    if (!w) return;
    w->*pending = false;
    report(*w);
  });
}

// Runs first in every document of the page's main frame, before the page's own scripts.
void inject_bootstrap(Page* page, const std::string& source) {
  QWebEngineScript boot;
  boot.setName(QStringLiteral("framework-bootstrap"));
  boot.setInjectionPoint(QWebEngineScript::DocumentCreation);
  boot.setWorldId(QWebEngineScript::MainWorld);
  boot.setRunsOnSubFrames(false);
  boot.setSourceCode(q(source));
  page->scripts().insert(boot);
}

}  // namespace

Result<void> AppImpl::create_windows() {
  if (auto r = open_profile(); !r) return r;
  install_scheme_handler(profile_, self());
  const std::string plugin_scripts = plugin_page_scripts(plugins_);
  set_default_window_icon(context_.default_window_icon);
  // For tests only: a window may then be sent to any site, to show that such a page hears nothing.
  const bool any_origin = qEnvironmentVariable("FRAMEWORK_TEST_ANY_NAVIGATION") == QLatin1String("1");
  for (const auto& wc : context_.config.windows) create_window(wc, plugin_scripts, any_origin);
  start_frame_log();
  start_heap_trim();
  return {};
}

Result<void> AppImpl::open_profile() {
  auto data = paths_.app_data_dir();
  if (!data) return err("failed to get app data dir: " + data.error());
  // The pages' storage lives there; without it every setting would be lost at exit. Only the user
  // may enter it, however an older version made it.
  if (const int e = make_private_folders(*data, ExistingFolder::kTighten); e != 0)
    return err("failed to create the app data dir " + data->string() + ": " + std::strerror(e));

  // One persistent profile for every window, so storage and storage events are shared.
  profile_ = new QWebEngineProfile(QStringLiteral("pages"), qApp);
  profile_->setPersistentStoragePath(q((*data / "webview").string()));
  profile_->setCachePath(q((*data / "webview-cache").string()));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  return {};
}

void AppImpl::create_window(const WindowConfig& wc, const std::string& plugin_scripts, bool any_origin) {
  const auto& cfg = context_.config;
  auto slot = std::make_unique<WindowSlot>();
  slot->config = wc;
  const std::string label = wc.label;
  auto* view = make_view(wc, window_hooks(label));
  slot->positioned = wc.position.has_value();

  auto* page = new Page(profile_, q(cfg.origin_scheme), q(cfg.origin_host), any_origin, view);
  if (wc.transparent) page->setBackgroundColor(Qt::transparent);
  page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, wc.focus);
  Bridge* bridge = connect_page(page, label);
  inject_bootstrap(page, bootstrap_script(label) + plugin_scripts);

  view->setPage(page);
  // Under the page until its document paints (the X window's own is set when it is shown).
  const QColor background = background_of(wc, std::nullopt);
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
    veil_until_drawn(*slots_.back());
    view->show();
    fit_after_show(label);
  }
}

WebView::Hooks AppImpl::window_hooks(const std::string& label) {
  WebView::Hooks hooks;
  // A drag moves the window many times per frame; the page hears the latest state once per
  // turn of the event loop, so each of its answers (an IPC call) is not multiplied.
  hooks.moved = [this, label] {
    once_this_turn(*this, label, &WindowSlot::move_pending, [this, label](WindowSlot& w) {
      double dpr = w.view->devicePixelRatioF();
      QPoint p = w.view->frameGeometry().topLeft();
      nlohmann::ordered_json j{{"x", clamp_i32(p.x() * dpr)}, {"y", clamp_i32(p.y() * dpr)}};
      deliver(w, "window:moved", j.dump());
      if (w.user_drag && user_moved_) user_moved_(label, LogicalPosition{double(p.x()), double(p.y())});
    });
  };
  hooks.resized = [this, label] {
    once_this_turn(*this, label, &WindowSlot::resize_pending, [this](WindowSlot& w) {
      double dpr = w.view->devicePixelRatioF();
      nlohmann::ordered_json j{{"width", clamp_u32(w.view->width() * dpr)},
                               {"height", clamp_u32(w.view->height() * dpr)}};
      deliver(w, "window:resized", j.dump());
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
  // Where no compositing manager blends a transparent window, each drawn frame recuts it.
  hooks.drawn = [this, label] {
    QMetaObject::invokeMethod(qApp, [this, label] {
      const WindowSlot* w = slot_ptr_checked(label);
      if (!w || !w->config.transparent) return;
      once_this_turn(*this, label, &WindowSlot::cut_pending, [this](WindowSlot& w) { cut_to_drawing(w); });
    }, Qt::QueuedConnection);
  };
  // The window manager gives the focus on a click only to the windows it manages.
  hooks.pressed = [this, label] {
    auto* w = slot_ptr_checked(label);
    if (w && w->over_fullscreen && w->config.focusable) w->view->activateWindow();
  };
  return hooks;
}

Bridge* AppImpl::connect_page(Page* page, const std::string& label) {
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
  return bridge;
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

void AppImpl::start_heap_trim() {
#ifdef __GLIBC__
  // The engine's threads free what the page loads took (tens of MiB at start-up) into an arena
  // that glibc gives back only in part: a small block left behind keeps the rest. In about half
  // the starts the main process held some 20 MiB that way for good. A trim returns the free
  // pages; it takes well under a millisecond.
  constexpr int kHeapTrimInterval = 30'000;
  auto* timer = new QTimer(profile_);
  QObject::connect(timer, &QTimer::timeout, timer, [] { malloc_trim(0); });
  timer->start(kHeapTrimInterval);
#endif
}

}  // namespace framework::qt
