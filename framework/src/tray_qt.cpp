// Tray icons on QSystemTrayIcon, each with a QMenu.
//
// For end-to-end checks a probe can be switched on with FRAMEWORK_TRAY_PROBE=<socket path>: a
// local socket that answers "state" with one JSON line describing every icon (tooltip, image
// size, menu entries, whether its menu is open, whether a tray host shows it) and "activate <tray id> <item id>" by
// triggering that menu action, as a click on it would.
//
// It stays in the shipped program because it is harmless: it is off unless the user's own
// environment names a path; the socket is made for its owner alone and a peer of another user
// is dropped; and it tells and does nothing beyond what that user sees on the screen and can
// click in the tray menu.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/dropped_failure.h>

#include "framework/tray.h"
#include "main_thread_qt.h"

namespace framework {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct Entry {
  App* app = nullptr;
  std::string id;
  QPointer<QSystemTrayIcon> icon;
  QPointer<QMenu> menu;
  std::string tooltip;
  Image image;  // the image shown now, for the probe
  std::uint64_t changes = 0;  // how often the image was replaced
  // The animation being played: its frames, each made into an icon once, and the timer of the
  // next turn. Frame k is due at start + k × period, so late turns do not add up.
  struct Animation {
    std::vector<Image> frames;
    std::vector<QIcon> icons;
    std::chrono::microseconds period{0};
    std::chrono::steady_clock::time_point start;
    std::uint64_t turn = 0;
    QPointer<QTimer> timer;
  } animation;
};

// Main thread only.
std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

Entry* find(App* app, std::string_view id) {
  for (auto& e : registry())
    if (e.app == app && e.id == id && e.icon) return &e;
  return nullptr;
}

QIcon to_qicon(const Image& image) {
  QImage img(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
             static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(img.copy()));
}

void end_animation(Entry& e) {
  delete e.animation.timer.data();
  e.animation = {};
}

// Shows pictures the tray host does not show yet; the same one again would only make it draw.
void show_picture(Entry& e, const Image& image, const QIcon& icon) {
  if (e.image.width == image.width && e.image.height == image.height && e.image.rgba == image.rgba) return;
  e.icon->setIcon(icon);
  e.image = image;
  ++e.changes;
}

void schedule_turn(App* app, const std::string& id) {
  Entry* e = find(app, id);
  if (!e || !e->animation.timer) return;
  auto& a = e->animation;
  auto due = a.start + a.period * static_cast<std::int64_t>(a.turn + 1);
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  a.timer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void next_turn(App* app, const std::string& id) {
  Entry* e = find(app, id);
  if (!e || e->animation.frames.empty()) return;
  auto& a = e->animation;
  // Turns a busy event loop missed are skipped, not caught up in a burst.
  auto passed = (std::chrono::steady_clock::now() - a.start) / a.period;
  a.turn = std::max<std::uint64_t>(a.turn + 1, static_cast<std::uint64_t>(passed));
  std::size_t k = a.turn % a.frames.size();
  show_picture(*e, a.frames[k], a.icons[k]);
  schedule_turn(app, id);
}

void drop_all() {
  for (auto& e : registry()) {
    end_animation(e);
    if (e.icon) {
      e.icon->hide();
      delete e.icon.data();
    }
    delete e.menu.data();
  }
  registry().clear();
}

nlohmann::ordered_json describe() {
  nlohmann::ordered_json out;
  out["available"] = QSystemTrayIcon::isSystemTrayAvailable();
  // Where a test can reach the icon with pointer events.
  out["display"] = qEnvironmentVariable("DISPLAY").toStdString();
  out["xauthority"] = qEnvironmentVariable("XAUTHORITY").toStdString();
  out["trays"] = nlohmann::ordered_json::array();
  for (auto& e : registry()) {
    if (!e.icon) continue;
    nlohmann::ordered_json t;
    t["id"] = e.id;
    t["tooltip"] = e.icon->toolTip().toStdString();
    t["visible"] = e.icon->isVisible();
    t["iconWidth"] = e.image.width;
    t["iconHeight"] = e.image.height;
    std::uint64_t sum = 0;
    for (auto b : e.image.rgba) sum += b;
    t["iconByteSum"] = sum;
    t["iconChanges"] = e.changes;
    QRect g = e.icon->geometry();
    t["geometry"] = {g.x(), g.y(), g.width(), g.height()};
    auto menu = nlohmann::ordered_json::array();
    if (e.menu)
      for (QAction* a : e.menu->actions()) {
        if (a->isSeparator()) {
          menu.push_back({{"separator", true}});
          continue;
        }
        menu.push_back({{"id", a->data().toString().toStdString()},
                        {"text", a->text().toStdString()},
                        {"enabled", a->isEnabled()},
                        {"checkable", a->isCheckable()},
                        {"shortcut", a->shortcut().toString().toStdString()}});
      }
    t["menu"] = std::move(menu);
    t["menuOpen"] = e.menu && e.menu->isVisible();
    if (e.menu && e.menu->isVisible()) {
      QRect m = e.menu->geometry();
      t["menuGeometry"] = {m.x(), m.y(), m.width(), m.height()};
    }
    out["trays"].push_back(std::move(t));
  }
  return out;
}

std::string probe_answer(const std::string& line) {
  if (line == "state") return describe().dump();
  if (line.starts_with("activate ")) {
    std::string rest = line.substr(9);
    auto sp = rest.find(' ');
    if (sp == std::string::npos) return R"({"ok":false})";
    std::string tray = rest.substr(0, sp), item = rest.substr(sp + 1);
    for (auto& e : registry()) {
      if (e.id != tray || !e.menu) continue;
      for (QAction* a : e.menu->actions())
        if (!a->isSeparator() && a->data().toString().toStdString() == item) {
          // Answered first: the action may end the program.
          QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
          return R"({"ok":true})";
        }
    }
    return R"({"ok":false})";
  }
  return R"({"ok":false})";
}

void start_probe_once() {
  static bool started = false;
  if (started) return;
  started = true;
  const char* path = std::getenv("FRAMEWORK_TRAY_PROBE");
  if (!path || !*path) return;
  auto* server = new QLocalServer(qApp);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(QString::fromUtf8(path));
  if (!server->listen(QString::fromUtf8(path))) {
    std::fprintf(stderr, "tray probe: cannot listen on %s: %s\n", path, server->errorString().toStdString().c_str());
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* sock = server->nextPendingConnection()) {
      QObject::connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      struct ucred peer {};
      socklen_t len = sizeof peer;
      if (::getsockopt(static_cast<int>(sock->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
          peer.uid != ::getuid()) {
        sock->abort();
        continue;
      }
      QObject::connect(sock, &QLocalSocket::readyRead, sock, [sock] {
        while (sock->canReadLine()) {
          std::string line = sock->readLine().trimmed().toStdString();
          std::string answer = probe_answer(line) + "\n";
          sock->write(answer.data(), static_cast<qint64>(answer.size()));
          sock->flush();
        }
      });
    }
  });
}

class TrayIconImpl final : public TrayIcon {
 public:
  TrayIconImpl(App* app, std::string id) : app_(app), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }

  Result<void> set_icon(const Image& image) override {
    if (auto ok = check_image(image); !ok) return ok;
    return with_entry<void>([&](Entry& e) -> Result<void> {
      end_animation(e);
      // The same picture again: the tray host is not made to draw it again.
      if (e.image.width == image.width && e.image.height == image.height && e.image.rgba == image.rgba) return {};
      show_picture(e, image, to_qicon(image));
      return {};
    });
  }

  Result<void> play(std::vector<Image> frames, std::chrono::microseconds period) override {
    for (const auto& f : frames)
      if (auto ok = check_image(f); !ok) return ok;
    if (!frames.empty() && period <= std::chrono::microseconds(0)) return err("an animation needs a period");
    return with_entry<void>([&](Entry& e) -> Result<void> {
      end_animation(e);
      if (frames.empty()) return {};
      auto& a = e.animation;
      a.icons.reserve(frames.size());
      for (const auto& f : frames) a.icons.push_back(to_qicon(f));
      a.frames = std::move(frames);
      a.period = period;
      a.start = std::chrono::steady_clock::now();
      show_picture(e, a.frames[0], a.icons[0]);
      if (a.frames.size() < 2) return {};
      a.timer = new QTimer(e.icon);
      a.timer->setSingleShot(true);
      a.timer->setTimerType(Qt::PreciseTimer);
      QObject::connect(a.timer, &QTimer::timeout, a.timer, [app = app_, id = id_] { next_turn(app, id); });
      schedule_turn(app_, id_);
      return {};
    });
  }

  Result<void> set_tooltip(std::string tooltip) override {
    return with_entry<void>([&](Entry& e) -> Result<void> {
      e.icon->setToolTip(qs(tooltip));
      e.tooltip = tooltip;
      return {};
    });
  }

  Result<std::optional<TrayRect>> rect() override {
    return with_entry<std::optional<TrayRect>>([&](Entry& e) -> Result<std::optional<TrayRect>> {
      // Qt reports the icon's place in device-independent units; an empty one means the host
      // gives none.
      QRect g = e.icon->geometry();
      if (g.isEmpty()) return std::optional<TrayRect>{};
      return std::optional<TrayRect>(TrayRect{double(g.x()), double(g.y()), false, double(g.width()),
                                              double(g.height()), false});
    });
  }

 private:
  template <class T>
  Result<T> with_entry(std::function<Result<T>(Entry&)> fn) {
    return qt::MainThread::instance().call<T>([&]() -> Result<T> {
      Entry* e = find(app_, id_);
      if (!e) return err("tray icon " + id_ + " is gone");
      return fn(*e);
    });
  }

  App* app_;
  std::string id_;
};

}  // namespace

Result<std::shared_ptr<TrayIcon>> build_tray(const std::shared_ptr<App>& app, TrayOptions options) {
  if (!app) return err("no application");
  if (options.id.empty()) return err("a tray icon needs an id");
  if (auto ok = check_image(options.icon); !ok) return err(ok.error());
  if (!QCoreApplication::instance()) return err("the toolkit application does not exist");
  std::weak_ptr<App> weak = app;
  App* key = app.get();
  return qt::MainThread::instance().call<std::shared_ptr<TrayIcon>>(
      [&]() -> Result<std::shared_ptr<TrayIcon>> {
        if (find(key, options.id)) return err("a tray icon with the id " + options.id + " exists already");
        static bool hooked = false;
        if (!hooked) {
          hooked = true;
          // Icons and menus go with the event loop, while the toolkit is still whole.
          QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { drop_all(); });
        }
        start_probe_once();
        Entry e;
        e.app = key;
        e.id = options.id;
        e.icon = new QSystemTrayIcon(qApp);
        e.icon->setIcon(to_qicon(options.icon));
        e.image = options.icon;
        e.tooltip = options.tooltip;
        e.icon->setToolTip(qs(options.tooltip));
        if (options.menu) {
          e.menu = new QMenu();
          for (const auto& entry : options.menu->entries) {
            if (std::holds_alternative<MenuSeparator>(entry)) {
              e.menu->addSeparator();
              continue;
            }
            const auto& item = std::get<MenuItem>(entry);
            QAction* a = e.menu->addAction(qs(item.text));
            a->setData(qs(item.id));
            a->setEnabled(item.enabled);
            if (item.accelerator) a->setShortcut(QKeySequence(qs(*item.accelerator)));
            QObject::connect(a, &QAction::triggered, e.menu, [weak, handler = options.on_menu_event, id = item.id] {
              auto strong = weak.lock();
              if (!strong || !handler) return;
              try {
                handler(strong, id);
              } catch (...) {
                // A handler's failure stays with the handler.
                static framework::DroppedFailure dropped("tray: a menu handler");
                dropped.report();
              }
            });
          }
          e.icon->setContextMenu(e.menu);
          if (options.show_menu_on_left_click) {
            QPointer<QMenu> menu = e.menu;
            QObject::connect(e.icon, &QSystemTrayIcon::activated, e.icon, [menu](QSystemTrayIcon::ActivationReason r) {
              if (r == QSystemTrayIcon::Trigger && menu) menu->popup(QCursor::pos());
            });
          }
        }
        e.icon->show();
        registry().push_back(std::move(e));
        return std::shared_ptr<TrayIcon>(std::make_shared<TrayIconImpl>(key, options.id));
      });
}

std::shared_ptr<TrayIcon> tray_by_id(App& app, std::string_view id) {
  if (!QCoreApplication::instance()) return nullptr;
  std::string wanted(id);
  auto r = qt::MainThread::instance().call<bool>([&]() -> Result<bool> { return find(&app, wanted) != nullptr; });
  if (!r || !*r) return nullptr;
  return std::make_shared<TrayIconImpl>(&app, wanted);
}

bool tray_host_available() {
  if (!QCoreApplication::instance()) return false;
  auto r = qt::MainThread::instance().call<bool>([]() -> Result<bool> { return QSystemTrayIcon::isSystemTrayAvailable(); });
  return r && *r;
}

}  // namespace framework
