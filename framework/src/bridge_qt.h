#pragma once
// Qt objects of the backend that need the meta-object compiler.
#include <QChildEvent>
#include <QCloseEvent>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <atomic>
#include <cstdint>
#include <functional>

namespace framework::qt {

// The object each page reaches as channel.objects.framework.
class Bridge : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(double id, QString cmd, QString args, bool bytes)>;
  using Attached = std::function<void()>;
  Bridge(Handler handler, Attached attached, QObject* parent = nullptr)
      : QObject(parent), handler_(std::move(handler)), attached_(std::move(attached)) {}

  Q_INVOKABLE void invoke(double id, const QString& cmd, const QString& args, bool bytes) {
    if (handler_) handler_(id, cmd, args, bytes);
  }
  // A new document's first message, before any of its calls.
  Q_INVOKABLE void attach() {
    if (attached_) attached_();
  }

 Q_SIGNALS:
  void reply(double id, bool ok, const QString& body);
  void event(double handler, const QString& name, const QString& payload);

 private:
  Handler handler_;
  Attached attached_;
};

// A top-level window showing one page; reports moves, resizes and close requests.
class WebView : public QWebEngineView {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> moved;
    std::function<void()> resized;
    // True to let the close go ahead, false to hold it.
    std::function<bool()> close_requested;
    std::function<void()> closed;
    // A mouse button went down on the page.
    std::function<void()> pressed;
    // A frame was drawn (called from the drawing; grab_drawing() belongs after it).
    std::function<void()> drawn;
  };
  explicit WebView(Hooks hooks) : hooks_(std::move(hooks)) {}

  void confirm_close() { confirmed_ = true; }
  // A hidden widget gets no move or resize events until shown; report changes made then.
  void notify_moved() {
    if (hooks_.moved) hooks_.moved();
  }
  void notify_resized() {
    if (hooks_.resized) hooks_.resized();
  }
  // Frames drawn: renders of the scene the page is shown in, one per frame the engine hands over.
  std::uint64_t frames() const { return frames_; }
  // The picture the page shows now, with its alpha (device pixels); null before the engine's
  // first widget. Reading it back draws the scene once more, which counts as no frame.
  QImage grab_drawing() {
    QQuickWidget* shown = nullptr;
    for (const auto& quick : counted_)
      if (quick && quick->isVisible()) shown = quick;
    if (!shown) return {};
    grabbing_ = true;
    QImage picture = shown->grabFramebuffer();
    grabbing_ = false;
    return picture;
  }

 protected:
  void childEvent(QChildEvent* e) override {
    QWebEngineView::childEvent(e);
    // The engine shows the page in a Quick widget of its own, replaced when its renderer
    // changes; each one's scene is counted. A child is whole only once its constructor has
    // returned, so it is looked at again after this turn of the event loop too.
    if (e->added() && e->child()->isWidgetType()) e->child()->installEventFilter(this);
    if (e->added() || e->polished()) {
      QPointer<QObject> child = e->child();
      count_frames_of(child);
      QMetaObject::invokeMethod(this, [this, child] { count_frames_of(child); }, Qt::QueuedConnection);
    }
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && hooks_.pressed) hooks_.pressed();
    return QWebEngineView::eventFilter(watched, e);
  }
  void moveEvent(QMoveEvent* e) override {
    QWebEngineView::moveEvent(e);
    if (hooks_.moved) hooks_.moved();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWebEngineView::resizeEvent(e);
    if (hooks_.resized) hooks_.resized();
  }
  void closeEvent(QCloseEvent* e) override {
    if (!confirmed_ && hooks_.close_requested && !hooks_.close_requested()) {
      e->ignore();
      return;
    }
    confirmed_ = false;
    e->accept();
    if (hooks_.closed) hooks_.closed();
  }

 private:
  Hooks hooks_;
  bool confirmed_ = false;
  void count_frames_of(QObject* child) {
    auto* quick = qobject_cast<QQuickWidget*>(child);
    if (!quick || counted_.contains(quick)) return;
    QQuickWindow* scene = quick->quickWindow();
    if (!scene) return;
    counted_.append(quick);
    connect(
        scene, &QQuickWindow::afterRendering, this,
        [this] {
          if (grabbing_) return;
          ++frames_;
          if (hooks_.drawn) hooks_.drawn();
        },
        Qt::DirectConnection);
  }

  std::atomic<std::uint64_t> frames_{0};
  std::atomic<bool> grabbing_{false};
  QList<QPointer<QQuickWidget>> counted_;
};

// Keeps the page on the application's origin: the window never shows another site's document
// (links that leave go to the system's handler through the opener's link script), and a dropped
// file must not replace it.
class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  // any_origin: every main-frame address but file: is let through (tests that need a foreign
  // document in a window to check that it hears nothing).
  Page(QWebEngineProfile* profile, QString scheme, QString host, bool any_origin, QObject* parent)
      : QWebEnginePage(profile, parent), scheme_(std::move(scheme)), host_(std::move(host)), any_origin_(any_origin) {}

  bool is_app_origin(const QUrl& url) const { return url.scheme() == scheme_ && url.host() == host_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (url.scheme() == QLatin1String("file") && main_frame) return false;
    if (main_frame && !any_origin_ && !is_app_origin(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
  }

 private:
  QString scheme_, host_;
  bool any_origin_;
};

class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using Serve = std::function<void(QWebEngineUrlRequestJob*)>;
  explicit SchemeHandler(Serve serve, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), serve_(std::move(serve)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override { serve_(job); }

 private:
  Serve serve_;
};

}  // namespace framework::qt
