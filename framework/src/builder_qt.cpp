#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineUrlScheme>

#include <atomic>
#include <cstdio>

#include "app_qt.h"
#include "framework/asset_server.h"
#include "framework/builder.h"
#include "framework/launch.h"
#include "framework/quit_signals.h"
#include "main_thread_qt.h"

namespace framework {

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler handler;
};

namespace {

// With the GL integration off, the toolkit and the web engine each say once that they found no
// GL, which is the point: those two lines are dropped, everything else goes on as before.
std::atomic<QtMessageHandler> previous_handler{nullptr};

void without_gl_notices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg &&
      (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
       message.startsWith(QLatin1String("No suitable graphics backend found"))))
    return;
  if (auto previous = previous_handler.load()) previous(type, context, message);
}

// The fonts the pages carry ("/fonts/*.otf", "*.ttf") draw the native widgets too (the tray
// menu): after the desktop's own font, for the characters it lacks, such as Chinese on a desktop
// without a Chinese font.
void use_carried_fonts(const AssetTable& assets) {
  QStringList families;
  for (const Asset& a : assets.entries) {
    if (!a.key.starts_with("/fonts/") || !(a.key.ends_with(".otf") || a.key.ends_with(".ttf"))) continue;
    auto bytes = brotli_decompress(a.brotli, a.size);
    if (!bytes) continue;
    const int id = QFontDatabase::addApplicationFontFromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    for (const QString& f : QFontDatabase::applicationFontFamilies(id))
      if (!families.contains(f)) families.push_back(f);
  }
  if (families.isEmpty()) return;
  QFont font = QApplication::font();
  families.prepend(font.family());
  font.setFamilies(families);
  QApplication::setFont(font);
}

}  // namespace

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (auto& p : impl_->plugins) out.emplace_back(p->name());
  return out;
}

namespace {

// The process arguments as the toolkit wants them; they live as long as the process.
struct ProcessArgs {
  std::vector<std::string> values;
  std::vector<char*> argv;
  int argc = 0;
  ProcessArgs() : values(launch_arguments()) {
    if (values.empty()) values.push_back("app");
    for (auto& v : values) argv.push_back(v.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(values.size());
  }
};

class RunningAppImpl final : public RunningApp {
 public:
  RunningAppImpl(std::unique_ptr<QApplication> qapp, std::shared_ptr<qt::AppImpl> app, SetupHook setup)
      : qapp_(std::move(qapp)), app_(std::move(app)), setup_(std::move(setup)) {}

  ~RunningAppImpl() override {
    if (app_) app_->shutdown();
  }

  std::shared_ptr<App> app() override { return app_; }

  int run() override {
    if (auto code = app_->early_exit()) {
      app_->shutdown();
      return *code;
    }
    app_->loop_started();
    end_on_quit_signals();
    int setup_failed = -1;
    QTimer::singleShot(0, qapp_.get(), [this, &setup_failed] {
      if (!setup_) return;
      Result<void> r;
      try {
        r = setup_(app_);
      } catch (const std::exception& e) {
        r = err(e.what());
      }
      if (!r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        setup_failed = 101;
        QCoreApplication::exit(101);
      }
    });
    int code = qapp_->exec();
    app_->shutdown();
    return setup_failed >= 0 ? setup_failed : code;
  }

 private:
  // A request to end from outside (a logout, Ctrl-C, a closed terminal) ends the program as its
  // own quit does, so the pages' storage and the plugins' files are written first. The handlers
  // go in once more, in case anything that started since the build reset them.
  void end_on_quit_signals() {
    auto fd = catch_quit_signals();
    if (!fd) {
      std::fprintf(stderr, "framework: %s\n", fd.error().c_str());
      return;
    }
    auto* notifier = new QSocketNotifier(*fd, QSocketNotifier::Read, qapp_.get());
    std::weak_ptr<qt::AppImpl> weak = app_;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak, fd = *fd] {
      int signo = take_quit_signal(fd);
      auto app = weak.lock();
      if (!signo || !app) return;
      std::fprintf(stderr, "framework: %s: quitting\n", quit_signal_name(signo).c_str());
      std::fflush(stderr);
      app->exit(0);
    });
  }

  std::unique_ptr<QApplication> qapp_;
  std::shared_ptr<qt::AppImpl> app_;
  SetupHook setup_;
};

// A launch that ended before the toolkit was needed (a second instance that handed over).
class EndedApp final : public RunningApp {
 public:
  explicit EndedApp(int code) : code_(code) {}
  std::shared_ptr<App> app() override { return nullptr; }
  int run() override { return code_; }

 private:
  int code_;
};

}  // namespace

Result<std::unique_ptr<RunningApp>> Builder::build(AppContext context) {
  static ProcessArgs args;
  if (QCoreApplication::instance()) return err("an application was already built in this process");

  for (auto& p : impl_->plugins)
    if (auto code = p->before_toolkit(context)) return std::unique_ptr<RunningApp>(new EndedApp(*code));
  // Caught from here, before the web engine starts, so that a signal ignored now (nohup) stays
  // ignored; the event loop acts on what arrives (end_on_quit_signals).
  if (auto fd = catch_quit_signals(); !fd) std::fprintf(stderr, "framework: %s\n", fd.error().c_str());

  // The pages' origin: registered before the toolkit application exists.
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(context.config.origin_scheme));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);

  // The windows are small: the page's frames are composited in software and handed to the
  // window as images, which costs less than a GL context per window (and under software GL,
  // where every GL frame is drawn by the CPU, far less). QT_QUICK_BACKEND still decides when set.
  bool gl_integration_off = false;
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Nothing then draws with GL, yet the X11 platform would load the GL driver for its GLX
    // integration: under Mesa's software GL that is about 40 MB of the main process (the LLVM
    // library and its relocations) for nothing. QT_XCB_GL_INTEGRATION still decides when set.
    gl_integration_off = qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION");
    if (gl_integration_off) {
      qputenv("QT_XCB_GL_INTEGRATION", "none");
      previous_handler = qInstallMessageHandler(without_gl_notices);
    }
  }
  // The web engine reports its graphics set-up at every start, a block of lines under
  // qt.webenginecontext: not the program's to print. QT_LOGGING_RULES and QT_LOGGING_CONF, read
  // after these rules, still turn it on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  // The pages are all of one origin: one renderer process serves them all.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--process-per-site")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto qapp = std::make_unique<QApplication>(args.argc, args.argv.data());
  // Read by the platform as it started; the programs this one opens choose for themselves.
  if (gl_integration_off) qunsetenv("QT_XCB_GL_INTEGRATION");
  QApplication::setApplicationName(QString::fromStdString(context.config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.config.version));
  // Windows close to the tray; the program ends by exit() or when its last window is gone.
  QApplication::setQuitOnLastWindowClosed(false);
  use_carried_fonts(context.assets);

  auto app = std::make_shared<qt::AppImpl>(std::move(context), std::move(impl_->plugins), std::move(impl_->handler));
  app->set_self(app);
  if (auto r = app->init_plugins(); !r) {
    app->shutdown();
    return err(r.error());
  }
  if (!app->early_exit()) {
    if (auto r = app->create_windows(); !r) {
      app->shutdown();
      return err(r.error());
    }
  }
  return std::unique_ptr<RunningApp>(new RunningAppImpl(std::move(qapp), std::move(app), std::move(impl_->setup)));
}

}  // namespace framework
